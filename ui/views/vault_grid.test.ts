// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { columnCount, FIRST_RENDER_CARDS, gridWindow, measuredShape, type GridShape } from './vault_grid';

// Five columns of 300 px rows with a 16 px gap: row r starts at r * 316.
const shape: GridShape = { columns: 5, rowPitch: 316, gap: 16 };

describe('the cards rendered for a scroll position', () => {
  it.each([
    // count, top, height, overscan → start, end
    ['the top of a long list', 100_000, 0, 800, 2, 0, 25], // rows 0..2 in view, 2 more below
    ['one pixel into row 1', 100_000, 317, 800, 0, 5, 20], // rows 1..3
    ['exactly at a row boundary', 100_000, 632, 316, 0, 10, 20], // rows 2 and the edge of 3
    ['the middle', 100_000, 316 * 1000, 800, 2, 998 * 5, 1005 * 5],
    ['the end of the list, last row partly filled', 13, 132, 800, 2, 0, 13],
    ['scrolled beyond the end (a shrunk list)', 13, 50_000, 800, 0, 10, 13],
    ['a negative top (elastic scrolling)', 50, -200, 800, 0, 0, 15],
    ['a list shorter than the view', 3, 0, 800, 2, 0, 3],
  ])('%s', (_, count, top, height, overscan, start, end) => {
    const win = gridWindow(count, shape, { top, height }, overscan);
    expect([win.start, win.end]).toEqual([start, end]);
  });

  it('the space above and below plus the rendered rows add up to the whole grid, wherever it is scrolled', () => {
    const count = 10_003; // 2001 rows, the last holding three cards
    const rows = Math.ceil(count / shape.columns);
    const whole = rows * shape.rowPitch - shape.gap;
    for (const top of [0, 1, 315, 316, 5_000, 316 * 1999, whole - 800, whole]) {
      const win = gridWindow(count, shape, { top, height: 800 });
      const renderedRows = Math.ceil((win.end - win.start) / shape.columns);
      expect(win.start % shape.columns).toBe(0);
      expect(win.padTop + renderedRows * shape.rowPitch - shape.gap + win.padBottom).toBe(whole);
      // The rows in view are all rendered.
      expect(win.padTop).toBeLessThanOrEqual(Math.max(0, Math.min(top, whole - 800)));
      expect(whole - win.padBottom).toBeGreaterThanOrEqual(Math.min(top + 800, whole));
    }
  });

  it('renders a first batch before the grid is measured, and nothing for an empty list', () => {
    expect(gridWindow(100_000, null, { top: 0, height: 800 })).toEqual({
      start: 0,
      end: FIRST_RENDER_CARDS,
      padTop: 0,
      padBottom: 0,
    });
    expect(gridWindow(7, null, { top: 0, height: 800 }).end).toBe(7);
    expect(gridWindow(0, shape, { top: 0, height: 800 })).toEqual({ start: 0, end: 0, padTop: 0, padBottom: 0 });
    expect(gridWindow(10, { columns: 0, rowPitch: 316, gap: 16 }, { top: 0, height: 800 }).end).toBe(10);
    expect(gridWindow(100, { columns: 4, rowPitch: Number.NaN, gap: 16 }, { top: 0, height: 800 }).end).toBe(40);
  });
});

describe('measuring the grid', () => {
  it.each([
    ['240px 240px 240px 240px 240px', 5],
    ['  100px  ', 1],
    ['none', 1],
    ['', 1],
  ])('columns of "%s": %i', (template, columns) => {
    expect(columnCount(template)).toBe(columns);
  });

  it('rows take the tallest card seen, so a taller card never gets clipped', () => {
    expect(measuredShape(4, [300.2, 341, 300], 16)).toEqual({ columns: 4, rowPitch: 357, gap: 16 });
    // A later, shorter batch keeps the height already given to the rows.
    expect(measuredShape(4, [300], 16, 341)).toEqual({ columns: 4, rowPitch: 357, gap: 16 });
    // Cards not laid out yet (hidden, zero height) give nothing to measure.
    expect(measuredShape(4, [0, Number.NaN], 16)).toBeNull();
    expect(measuredShape(4, [], 16)).toBeNull();
  });
});
