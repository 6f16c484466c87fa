// The stand-in for the bridge module (shell/platform) in the page's tests:
//   vi.mock('<path>/shell/platform', async () => (await import('<path>/test_support/platform_mock')).platformMock());
// Commands answer null until a test says otherwise (see views/view_testing's fakeBackend);
// media elements get "media:<path>", pictures "image:<path>".
import { vi } from 'vitest';

export const platformMock = () => ({
  invoke: vi.fn(async (): Promise<unknown> => null),
  listen: vi.fn(async () => () => {}),
  convertFileSrc: vi.fn((path: string) => `media:${path}`),
  imageFileSrc: vi.fn((path: string) => `image:${path}`),
  openDialog: vi.fn(),
  saveDialog: vi.fn(),
  openUrl: vi.fn(),
});
