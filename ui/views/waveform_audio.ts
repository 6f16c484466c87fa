// The waveform's audio, fetched and decoded without any media element and
// without a live audio output: drawing a waveform never starts a playback
// pipeline beside the Editor's player (see shell/media_release.ts).

// Plenty for a waveform 72 px high; decoding is cheaper the lower it is.
export const WAVEFORM_SAMPLE_RATE = 8000;
// Far more than the bars a trimmer can show; the drawing scales them down.
export const WAVEFORM_PEAKS = 2000;

export interface WaveformAudio {
  peaks: Float32Array;
  duration: number;
}

/**
 * The loudest absolute sample of each of `buckets` equal slices, across all
 * channels (one per sample when there are fewer samples than buckets).
 */
export function peaksOf(channels: Float32Array[], buckets: number): Float32Array {
  const length = Math.max(0, ...channels.map((c) => c.length));
  const count = Math.min(buckets, length);
  const peaks = new Float32Array(count);
  for (let b = 0; b < count; ++b) {
    const from = Math.floor((b * length) / count);
    const to = Math.floor(((b + 1) * length) / count);
    let peak = 0;
    for (const channel of channels) {
      for (let i = from; i < Math.min(to, channel.length); ++i) peak = Math.max(peak, Math.abs(channel[i]));
    }
    peaks[b] = peak;
  }
  return peaks;
}

/** Fetches `url` and decodes its audio into peaks; rejects when either fails. */
export async function loadWaveformAudio(url: string, signal?: AbortSignal): Promise<WaveformAudio> {
  const response = await fetch(url, { signal });
  if (!response.ok) throw new Error(`the audio answered ${response.status}`);
  const bytes = await response.arrayBuffer();
  // An offline context decodes without opening an audio output.
  const context = new OfflineAudioContext(1, 1, WAVEFORM_SAMPLE_RATE);
  const buffer = await context.decodeAudioData(bytes);
  const channels = Array.from({ length: buffer.numberOfChannels }, (_, i) => buffer.getChannelData(i));
  return { peaks: peaksOf(channels, WAVEFORM_PEAKS), duration: buffer.duration };
}
