import type { OverlayField } from '../../shell/types';

export interface BrandFormat {
  id: string;
  name: string;
  description: string;
  defaultAspectRatio: string;
  promptHint: string;
  fields: OverlayField[];
  fieldLabels: Partial<Record<OverlayField, string>>;
}

/** The brand formats the back end can draw, in display order. "none" is not a row. */
export const brandFormats: readonly BrandFormat[] = [
  {
    id: 'impact-meme',
    name: 'Impact Meme',
    description: 'Classic top + bottom meme text on your image.',
    defaultAspectRatio: '1:1',
    promptHint: ', bold meme style, high contrast, leave clear space at top and bottom for text overlays',
    fields: ['topText', 'bottomText'],
    fieldLabels: { topText: 'Top text', bottomText: 'Bottom text' },
  },
  {
    id: 'quote-card',
    name: 'Quote Card',
    description: 'Centered quote with attribution line.',
    defaultAspectRatio: '1:1',
    promptHint: ', cinematic background suitable for a quote overlay, subtle composition',
    fields: ['quote', 'attribution'],
    fieldLabels: { quote: 'Quote', attribution: 'Attribution' },
  },
  {
    id: 'vertical-headline',
    name: 'Vertical Headline',
    description: '9:16 headline for X / Reels-style posts.',
    defaultAspectRatio: '9:16',
    promptHint: ', vertical composition with open space at top for headline text',
    fields: ['headline', 'bottomText'],
    fieldLabels: { headline: 'Headline', bottomText: 'Footer text (optional)' },
  },
  {
    id: 'split-label',
    name: 'Split Label',
    description: 'Bottom brand bar — great for before/after or series labels.',
    defaultAspectRatio: '16:9',
    promptHint: ', clean composition with space at bottom for a label bar',
    fields: ['label'],
    fieldLabels: { label: 'Bar label' },
  },
  {
    id: 'brand-bar',
    name: 'Brand Bar',
    description: 'Top brand strip + headline over your visual.',
    defaultAspectRatio: '9:16',
    promptHint: ', professional commentary graphic, room for headline text in center',
    fields: ['headline', 'bottomText'],
    fieldLabels: { headline: 'Headline', bottomText: 'Footer (optional)' },
  },
];

export function findFormat(id: string): BrandFormat | undefined {
  return brandFormats.find((f) => f.id === id);
}
