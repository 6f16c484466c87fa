// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorInWords } from './error_words';
import { keyringWords } from './keyring_words';

// The texts as the back end gives them when no keyring can be asked at all.
const NO_SERVICE =
  'IO error: No keyring is running: nothing on the session bus provides the Secret Service ' +
  '(The name org.freedesktop.secrets was not provided by any .service files)';
const NO_BUS =
  'IO error: No keyring can be reached: there is no session bus (Could not connect: No such file or directory)';

describe('keyringWords', () => {
  it.each([
    [
      'no Secret Service',
      NO_SERVICE,
      /^Pixorra keeps your keys in a keyring, and none is running on this desktop\. .*sudo apt install gnome-keyring.* log out and back in/,
    ],
    [
      'no session bus',
      NO_BUS,
      /^Pixorra keeps your keys in a keyring, .*session bus.*Start Pixorra from your desktop.*sudo apt install dbus-user-session gnome-keyring.* log out and back in/,
    ],
  ])('%s: what is missing and what to do, the whole text kept', (_kind, full, words) => {
    expect(keyringWords(full)).toMatch(words);
    expect(errorInWords(full)).toEqual({ words: keyringWords(full), full });
  });

  it.each([
    // A keyring that runs but refused the save has its own words already.
    'IO error: The xAI API key was not saved: no keyring is unlocked (there is none yet, or its password prompt was cancelled).',
    'IO error: Timeout was reached',
    'IO error: No keyring is running', // not the back end's text: no words made up for it
  ])('leaves other failures alone: %s', (text) => {
    expect(keyringWords(text)).toBeNull();
  });
});
