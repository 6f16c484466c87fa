// Demo prompts the first-run screen offers as chips.

export const DEMO_PROMPTS = [
  "A bold meme of a cat wearing sunglasses with 'STAY BASED' text",
  'Minimalist infographic about AI taking over social media',
  'Retro 90s vaporwave aesthetic with Grok logo',
];

const CHIP_LENGTH = 40;

// The mark is added whatever the length: the chip always reads as a preview.
export function chipText(prompt: string): string {
  return `${prompt.slice(0, CHIP_LENGTH)}…`;
}
