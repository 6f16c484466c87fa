// The Create view's own state and actions. One instance lives while the view is shown;
// everything that must outlast the view is in the shared stores.
import { fromStore, get } from 'svelte/store';
import { api, assetUrl, imageUrl, openDialog, subscribeVideoProgress } from '../../shell/api';
import { baseName, formatDuration } from '../../shell/helpers';
import { saveMediaFile } from '../../shell/save_media';
import {
  caption,
  generatedImages,
  mediaMode,
  overlayStore,
  promptStore,
  selectedFormatId,
  selectedImage,
  videoProgress,
  voiceGuide,
  type MediaMode,
} from '../../shell/stores';
import { generationRuns, postingRuns } from '../../shell/runs';
import { showToast } from '../../shell/toast';
import type { GeneratedMedia } from '../../shell/types';
import { findFormat } from './brand_formats';
import { firstProgressText, planVideo, progressWithoutElapsed } from './video_plan';

export const IMAGE_ASPECT_RATIOS = ['1:1', '16:9', '9:16', '4:3', '3:2', 'auto'] as const;
export const VIDEO_ASPECT_RATIOS = ['9:16', '16:9', '1:1', '4:3', '3:4', '3:2'] as const;
export const QUALITY_MODES = ['fast', 'quality'] as const;
export const RESOLUTIONS = ['480p', '720p'] as const;

export const STYLE_CHIPS: readonly { label: string; text: string }[] = [
  { label: 'Meme', text: ', bold meme style, impact font text' },
  { label: 'Photo', text: ', photorealistic, high detail' },
  { label: 'Cartoon', text: ', cartoon illustration style' },
  { label: 'Retro', text: ', retro 80s aesthetic, neon colors' },
];

export const REFINE_SUGGESTIONS: readonly string[] = [
  'Remove the USO sign from the stage',
  'Remove all text and logos',
  'Make the lighting more dramatic',
  'Add more American flags in the background',
  'Make the crowd larger',
];
export const SUGGESTION_LABEL_MAX = 42;

export const REFERENCE_FILTER = { name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] };

/** The footer's description of the selected item. */
export function previewKindText(item: GeneratedMedia, stripCount: number, chosenSeconds: number): string {
  if (item.mediaType === 'video') return `${formatDuration(item.duration ?? chosenSeconds)} video`;
  return `${stripCount} variation${stripCount === 1 ? '' : 's'}`;
}

/** A result strip item's accessible name: "Variation 2 of 4", or "Video 3 of 3". */
export function tileName(item: GeneratedMedia, index: number, count: number): string {
  return `${item.mediaType === 'video' ? 'Video' : 'Variation'} ${index + 1} of ${count}`;
}

/** What the preview says while a generation or an edit runs. */
export function busyText(applying: boolean, mode: MediaMode, progress: string | null): string {
  if (applying) return 'Applying edit…';
  return mode === 'video' && progress ? progressWithoutElapsed(progress) : 'Generating…';
}

/** Who a generation waits on, beside the time waited: a video's progress says it itself. */
export function busyAwaiting(applying: boolean, mode: MediaMode, progress: string | null): string | null {
  return !applying && mode === 'video' && progress ? null : XAI_WAIT;
}

export const XAI_WAIT = 'Waiting for xAI…';

/** The text a rejection shows: an error's message, else its text form. */
function failureText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export class CreateState {
  // The three boxes are the stores themselves, so nothing typed is lost when the view is
  // left; a remix, a first-run prompt or a generated caption replace them there.
  readonly #prompt = fromStore(promptStore);
  readonly #caption = fromStore(caption);
  readonly #voiceGuide = fromStore(voiceGuide);

  get prompt(): string {
    return this.#prompt.current;
  }
  set prompt(text: string) {
    this.#prompt.current = text;
  }
  get captionText(): string {
    return this.#caption.current;
  }
  set captionText(text: string) {
    this.#caption.current = text;
  }
  get voiceGuide(): string {
    return this.#voiceGuide.current;
  }
  set voiceGuide(text: string) {
    this.#voiceGuide.current = text;
  }

  // Options and reference (image mode).
  aspectRatio = $state('9:16');
  qualityMode = $state('quality');
  variations = $state(4);
  referencePath = $state<string | null>(null);
  referencePreview = $state<string | null>(null);
  editInstruction = $state('');
  dragging = $state(false);
  /** When "✨ Improve" was pressed, while its answer is awaited. */
  improveStarted = $state<number | null>(null);
  get improving(): boolean {
    return this.improveStarted !== null;
  }
  refineInstruction = $state('');
  applying = $state(false);
  // Pictures load by URL: the window reads and decodes them off the page's thread, however
  // large they are (a data URL crosses the bridge whole and holds the page while it does).
  previewImageSrc = $state<string | null>(null);
  previewVideoSrc = $state<string | null>(null);

  // Video mode.
  videoSeconds = $state(15);
  resolution = $state('720p');
  animate = $state(false);

  // Preview, caption and posting.
  saving = $state(false);
  threadMode = $state(false);
  /** When "🤖 Generate Caption" was pressed, while its answer is awaited. */
  captionStarted = $state<number | null>(null);
  get captioning(): boolean {
    return this.captionStarted !== null;
  }

  #stops: (() => void)[] = [];

  constructor() {
    this.#stops.push(
      selectedImage.subscribe((item) => {
        if (item?.mediaType === 'video' && item.filePath) this.previewVideoSrc = assetUrl(item.filePath);
      }),
    );
  }

  /** Stops following the stores and the window; the stores keep their values. */
  destroy(): void {
    this.#stops.splice(0).forEach((stop) => stop());
  }

  /** Starts the window key handler and the progress listener; answers the function that stops both. */
  attach(): () => void {
    const onKey = (e: KeyboardEvent) => this.onKeyDown(e);
    window.addEventListener('keydown', onKey);
    let stopListening: (() => void) | null = null;
    let detached = false;
    subscribeVideoProgress()
      .then((unlisten) => {
        // A registration that completes after the view is gone is removed at once.
        if (detached) unlisten();
        else stopListening = unlisten;
      })
      .catch(() => {
        // Without the listener the button still shows the page's own progress text.
      });
    return () => {
      detached = true;
      window.removeEventListener('keydown', onKey);
      stopListening?.();
    };
  }

  /** Shows what the stores still hold from an earlier visit: the selected image. */
  restore(): void {
    const selected = get(selectedImage);
    if (selected && selected.mediaType !== 'video') this.previewImageSrc = imageUrl(selected.filePath);
  }

  onKeyDown(e: KeyboardEvent): void {
    if (!(e.metaKey || e.ctrlKey)) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      // A held key repeats: only the first press of it acts (each press is a paid run).
      if (e.repeat) return;
      if (get(mediaMode) === 'video') void this.generateVideo();
      else void this.generateVariations();
    } else if (e.key === 'p') {
      e.preventDefault();
      if (e.repeat) return;
      void this.post();
    }
  }

  select(item: GeneratedMedia): void {
    selectedImage.set(item);
    if (item.mediaType === 'video') {
      this.previewImageSrc = null;
      this.previewVideoSrc = assetUrl(item.filePath);
      return;
    }
    this.previewVideoSrc = null;
    this.previewImageSrc = imageUrl(item.filePath);
  }

  previewUnavailable(shownUrl: string): void {
    if (this.previewImageSrc === shownUrl) this.previewImageSrc = null;
  }

  setMode(mode: MediaMode): void {
    const switchingToVideo = mode === 'video' && get(mediaMode) !== 'video';
    mediaMode.set(mode);
    if (!switchingToVideo) return;
    if (this.aspectRatio === '1:1') this.aspectRatio = '9:16';
    const selected = get(selectedImage);
    if (selected?.mediaType !== 'video') this.animate = selected !== null;
  }

  appendStyle(text: string): void {
    this.prompt += text;
  }

  async improve(): Promise<void> {
    const text = this.prompt;
    if (text.trim() === '') return;
    this.improveStarted = Date.now();
    try {
      const improved = await api.improvePrompt(text);
      this.prompt = improved;
      showToast('Prompt improved', 'success');
    } catch (err) {
      showToast(String(err), 'error');
    } finally {
      this.improveStarted = null;
    }
  }

  async generateVariations(): Promise<void> {
    const text = this.prompt;
    const trimmed = text.trim();
    if (trimmed === '') {
      showToast('Enter a prompt first', 'error');
      return;
    }
    const end = generationRuns.start();
    try {
      const formatId = get(selectedFormatId);
      const withFormat = formatId !== 'none';
      const hint = withFormat ? (findFormat(formatId)?.promptHint ?? '') : '';
      const items = await api.generateImages(
        {
          prompt: trimmed + hint,
          count: this.variations,
          aspectRatio: this.aspectRatio,
          qualityMode: this.qualityMode,
          referenceImagePath: this.referencePath,
          editPrompt: this.editInstruction === '' ? null : this.editInstruction,
        },
        withFormat ? formatId : null,
        withFormat ? { ...get(overlayStore) } : null,
      );
      generatedImages.set(items);
      if (items.length > 0) this.select(items[0]);
      showToast(`Generated ${items.length} variations`, 'success');
    } catch (err) {
      showToast(String(err), 'error');
    } finally {
      end();
    }
  }

  async applyEdit(): Promise<void> {
    const selected = get(selectedImage);
    if (!selected) {
      showToast('Select an image to refine', 'error');
      return;
    }
    const instruction = this.refineInstruction.trim();
    if (instruction === '') {
      showToast('Describe what to change (e.g. remove the USO sign)', 'error');
      return;
    }
    this.applying = true;
    const end = generationRuns.start();
    try {
      const items = await api.generateImages(
        {
          prompt: this.prompt,
          count: 1,
          aspectRatio: this.aspectRatio,
          qualityMode: this.qualityMode,
          referenceImagePath: selected.filePath,
          editPrompt: instruction,
        },
        null,
        null,
      );
      generatedImages.set([...get(generatedImages), ...items]);
      if (items.length > 0) this.select(items[0]);
      this.refineInstruction = '';
      showToast('Edit applied — check the refined version', 'success');
    } catch (err) {
      showToast(String(err), 'error');
    } finally {
      this.applying = false;
      end();
    }
  }

  async pickReference(): Promise<void> {
    let chosen: string | string[] | null;
    try {
      chosen = await openDialog({ multiple: false, filters: [REFERENCE_FILTER] });
    } catch (err) {
      showToast(String(err), 'error');
      return;
    }
    if (typeof chosen === 'string') await this.setReference(chosen);
  }

  /** Takes the first dropped file when the webview tells its path. */
  async dropReference(files: FileList | File[] | null | undefined): Promise<void> {
    this.dragging = false;
    const file = files?.[0];
    if (!file) return;
    const path = (file as File & { path?: unknown }).path;
    if (typeof path !== 'string' || path === '') {
      showToast('This file cannot be taken from a drop — use Upload Reference', 'error');
      return;
    }
    await this.setReference(path);
  }

  async setReference(path: string): Promise<void> {
    this.referencePath = path;
    this.referencePreview = imageUrl(path) || null;
  }

  /**
   * The reference picture failed to load by URL: a file the window does not serve (outside
   * the home folder, or in a hidden folder) is read through the bridge instead; one that
   * cannot be read either way shows no picture, and the path stays set.
   */
  async referenceUnavailable(shownUrl: string): Promise<void> {
    const path = this.referencePath;
    // A late report about a picture no longer shown changes nothing.
    if (path === null || this.referencePreview !== shownUrl) return;
    if (shownUrl.startsWith('data:')) {
      this.referencePreview = null;
      return;
    }
    let url: string | null;
    try {
      url = await api.readImageAsDataUrl(path);
    } catch {
      url = null;
    }
    if (this.referencePath === path && this.referencePreview === shownUrl) this.referencePreview = url;
  }

  removeReference(): void {
    this.referencePath = null;
    this.referencePreview = null;
  }

  async generateVideo(): Promise<void> {
    const text = this.prompt;
    if (text.trim() === '') {
      showToast('Enter a prompt first', 'error');
      return;
    }
    const plan = planVideo(text, this.videoSeconds);
    const end = generationRuns.start();
    videoProgress.set(firstProgressText(plan));
    const selected = get(selectedImage);
    const sourceImagePath =
      this.animate && selected !== null && selected.mediaType !== 'video' ? selected.filePath : null;
    try {
      const video = await api.generateVideo({
        prompt: plan.apiPrompt,
        userPrompt: plan.userPrompt,
        aspectRatio: this.aspectRatio,
        duration: plan.targetSeconds,
        resolution: this.resolution,
        sourceImagePath,
      });
      generatedImages.set([...get(generatedImages), video]);
      this.select(video);
      showToast('Video generated!', 'success');
      end();
      videoProgress.set(null);
    } catch (err) {
      const message = failureText(err);
      videoProgress.set(`Stopped: ${message}`);
      showToast(message, 'error');
      end();
    }
  }

  async download(): Promise<void> {
    const selected = get(selectedImage);
    if (!selected) {
      showToast('Select media to download', 'error');
      return;
    }
    this.saving = true;
    try {
      const ext = selected.mediaType === 'video' ? 'mp4' : 'png';
      const saved = await saveMediaFile(selected.filePath, `pixorra-${selected.id.slice(0, 8)}.${ext}`);
      if (saved !== null) showToast(`Saved to ${baseName(saved)}`, 'success');
    } catch (err) {
      showToast(String(err), 'error');
    } finally {
      this.saving = false;
    }
  }

  async generateCaption(): Promise<void> {
    this.captionStarted = Date.now();
    const selected = get(selectedImage);
    const prompt = selected ? `${this.prompt} (image: ${selected.prompt})` : this.prompt;
    try {
      const text = await api.generateCaption(
        prompt,
        this.voiceGuide === '' ? undefined : this.voiceGuide,
        this.threadMode,
      );
      this.captionText = text;
      showToast('Caption generated', 'success');
    } catch (err) {
      showToast(String(err), 'error');
    } finally {
      this.captionStarted = null;
    }
  }

  async post(): Promise<void> {
    const text = this.captionText;
    if (text.trim() === '') {
      showToast('Add a caption before posting', 'error');
      return;
    }
    const end = postingRuns.start();
    const selected = get(selectedImage);
    try {
      const result = await api.postToX(text, selected ? selected.filePath : undefined);
      showToast('Posted to X!', 'success');
      window.open(result.tweetUrl, '_blank');
    } catch (err) {
      showToast(String(err), 'error');
    } finally {
      end();
    }
  }
}
