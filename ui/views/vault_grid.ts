// Which cards of a long Vault listing are in the DOM. Every row of the grid has the
// same height, so the rows in view follow from the scroll position alone; the rest
// of the list is stood in for by empty space above and below the rendered rows.

/** The grid as measured: columns across, and the distance from one row's top to the next. */
export interface GridShape {
  columns: number;
  rowPitch: number; // row height plus the gap below it
  gap: number;
}

/** What is in view: rows measured from the top of the grid, heights in pixels. */
export interface Viewport {
  top: number;
  height: number;
}

/** The cards to render, [start, end) of the list, and the space that stands in for the others. */
export interface GridWindow {
  start: number;
  end: number;
  padTop: number;
  padBottom: number;
}

/** Rows rendered beyond each edge of the view, so the keyboard and a short scroll find cards there. */
export const OVERSCAN_ROWS = 2;

/** Before the grid has been measured: enough cards to fill a tall window. */
export const FIRST_RENDER_CARDS = 40;

export function gridWindow(count: number, shape: GridShape | null, view: Viewport, overscan = OVERSCAN_ROWS): GridWindow {
  if (count <= 0) return { start: 0, end: 0, padTop: 0, padBottom: 0 };
  if (shape === null || shape.columns < 1 || !(shape.rowPitch > 0)) {
    return { start: 0, end: Math.min(count, FIRST_RENDER_CARDS), padTop: 0, padBottom: 0 };
  }
  const { columns, rowPitch } = shape;
  const rows = Math.ceil(count / columns);
  const top = Math.max(0, view.top);
  const firstInView = Math.floor(top / rowPitch);
  const lastInView = Math.floor((top + Math.max(0, view.height)) / rowPitch);
  const firstRow = clamp(firstInView - overscan, 0, rows - 1);
  const endRow = clamp(lastInView + overscan + 1, firstRow + 1, rows);
  return {
    start: firstRow * columns,
    end: Math.min(count, endRow * columns),
    padTop: firstRow * rowPitch,
    // Each row left out below adds its height and the gap above it.
    padBottom: (rows - endRow) * rowPitch,
  };
}

/** The number of columns in a computed `grid-template-columns` ("240px 240px 240px" → 3). */
export function columnCount(template: string): number {
  const tracks = template.trim().split(/\s+/).filter((t) => t !== '' && t !== 'none');
  return Math.max(1, tracks.length);
}

/**
 * The shape the rows get: the tallest natural card height seen so far at this width, so
 * a card that needs more room (a wrapped button row) makes every row taller, never
 * shorter ones clip it. Answers null until there is something to measure.
 */
export function measuredShape(columns: number, cardHeights: number[], gap: number, tallestSoFar = 0): GridShape | null {
  const tallest = Math.max(tallestSoFar, ...cardHeights.filter((h) => Number.isFinite(h) && h > 0));
  if (!(tallest > 0)) return null;
  return { columns: Math.max(1, columns), rowPitch: Math.ceil(tallest) + gap, gap };
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}
