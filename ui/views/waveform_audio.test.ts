// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { peaksOf } from './waveform_audio';

const f32 = (values: number[]) => Float32Array.from(values);

describe('peaksOf', () => {
  it('keeps the loudest absolute sample of each slice, across channels', () => {
    const left = f32([0.1, -0.5, 0.2, 0.0, 0.3, -0.1]);
    const right = f32([0.0, 0.1, -0.9, 0.0, 0.0, 0.0]);
    expect(Array.from(peaksOf([left, right], 3))).toEqual([0.5, 0.9, 0.3].map(Math.fround));
  });

  it('spreads uneven lengths over the slices without losing the last samples', () => {
    const peaks = peaksOf([f32([0, 0, 0, 0, 0, 0, 0, 0.75])], 3);
    expect(peaks).toHaveLength(3);
    expect(peaks[2]).toBe(0.75);
  });

  it('gives one peak per sample when there are fewer samples than slices, none for silence of no length', () => {
    expect(Array.from(peaksOf([f32([-0.25, 0.5])], 10))).toEqual([0.25, 0.5]);
    expect(peaksOf([f32([])], 10)).toHaveLength(0);
    expect(peaksOf([], 10)).toHaveLength(0);
  });
});
