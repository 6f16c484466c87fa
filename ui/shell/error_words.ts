// A failed command's text often ends in a web service's answer as it came (JSON), or is a
// transport failure's or a missing keyring's technical text. What the user reads is the message
// inside that answer, or the failure in words; the whole text stays for copying.
import { keyringWords } from './keyring_words';
import { transportWords } from './transport_words';

export interface ErrorWords {
  /** The text with a trailing service answer replaced by its message. */
  words: string;
  /** The text as the command gave it. */
  full: string;
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
}

// The message of an answer as xAI and X write them: {"error": "…"}, {"error": {"message": "…"}},
// {"message": "…"}, {"detail": "…"}, {"errors": [{"message": "…"}]}, {"title": "…"}.
function messageOf(answer: Record<string, unknown>): string | null {
  const error = answer.error;
  const nested = error !== null && typeof error === 'object' ? (error as Record<string, unknown>).message : null;
  const errors = Array.isArray(answer.errors) ? answer.errors : [];
  const first = errors[0] !== null && typeof errors[0] === 'object' ? (errors[0] as Record<string, unknown>) : {};
  return (
    text(error) ??
    text(nested) ??
    text(answer.message) ??
    text(answer.detail) ??
    text(first.message) ??
    text(first.detail) ??
    text(answer.title)
  );
}

export function errorInWords(full: string): ErrorWords {
  const inWords = transportWords(full) ?? keyringWords(full);
  if (inWords !== null) return { words: inWords, full };
  // The answer is the JSON object that ends the text; it starts at one of its "{".
  for (let start = full.indexOf('{'); start !== -1; start = full.indexOf('{', start + 1)) {
    let answer: unknown;
    try {
      answer = JSON.parse(full.slice(start));
    } catch {
      continue;
    }
    if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) break;
    const message = messageOf(answer as Record<string, unknown>);
    if (message === null) break;
    return { words: full.slice(0, start) + message, full };
  }
  return { words: full, full };
}
