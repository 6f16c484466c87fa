import { api } from '../shell/api';
import { setupStatus } from '../shell/stores';

const TRIES = 3;
const STEP_MS = 400;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Loads the setup status with up to three tries (waits of 400 ms and 800 ms between them).
 * Stores the status and answers null on success, else the last failure's text;
 * a failure leaves `setupStatus` as it was.
 */
export async function loadSetupStatus(): Promise<string | null> {
  for (let attempt = 1; ; attempt++) {
    try {
      setupStatus.set(await api.getSetupStatus());
      return null;
    } catch (err) {
      if (attempt >= TRIES) return String(err);
      await wait(STEP_MS * attempt);
    }
  }
}
