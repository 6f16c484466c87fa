// A call that failed below HTTP (no connection, a dropped or stalled one, no name, no secure
// channel) comes back as the back end's "HTTP error: error sending request for url (<url>):
// <libcurl's reason>". The user reads what happened and what to try instead; the whole text
// stays behind "Copy details".

const TRANSPORT = /^HTTP error: error sending request for url \((\S+)\): ([\s\S]*)$/;

interface Service {
  /** "xAI", "X", or the host when the address belongs to neither. */
  name: string;
  host: string;
  /** Where to look whether the service itself is down. */
  status: string;
}

function serviceOf(url: string): Service {
  let host = '';
  let path = '';
  try {
    const parsed = new URL(url);
    host = parsed.hostname;
    path = parsed.pathname;
  } catch {
    // An address the page cannot read names no service.
  }
  const lower = host.toLowerCase();
  const under = (domain: string) => lower === domain || lower.endsWith(`.${domain}`);
  // The services' own paths also name them behind another origin (a gateway, a test's fake).
  if (path.startsWith('/v1/') || under('x.ai')) return { name: 'xAI', host, status: "xAI's status page" };
  if (path.startsWith('/2/') || path.startsWith('/1.1/') || under('x.com') || under('twitter.com'))
    return { name: 'X', host, status: "X's API status page" };
  return { name: host || 'the server', host, status: "the service's status page" };
}

type Wording = (s: Service, detail: string) => string;

const tryAgain = (s: Service) => `try again; if it keeps failing, check ${s.status}`;

// The first kind whose pattern matches libcurl's reason (or the client's own) gives the words.
const KINDS: { reason: RegExp; words: Wording }[] = [
  {
    reason: /^the transfer stalled: no data for (.+)$/,
    words: (s, d) =>
      `${s.name} stopped answering: nothing came back for ${d}. It may be busy: try again in a moment; ` +
      `if it keeps happening, check ${s.status} and your internet connection.`,
  },
  {
    reason: /^the answer(?:'s headers)? (?:is|are) larger than (?:the limit of )?(.+)$/,
    words: (s, d) => `${s.name} sent a larger answer than Pixorra accepts (${d}). Please ${tryAgain(s)}.`,
  },
  {
    reason: /^Could(?:n't| not) resolve (?:host|proxy)/i,
    words: (s) =>
      `The address of ${s.name}${s.host && s.host !== s.name ? ` (${s.host})` : ''} could not be found. ` +
      'Check your internet connection and its name server (DNS), then try again.',
  },
  {
    reason: /SSL|TLS|certificate/i,
    words: (s) =>
      `No secure connection to ${s.name} could be made: its certificate or encryption was not accepted. ` +
      "Check that this computer's date and time are right and that no proxy or security program intercepts " +
      'secure connections, then try again.',
  },
  {
    reason: /Timeout was reached|timed out/i,
    words: (s) =>
      `${s.name} could not be reached in time. Check your internet connection (and any proxy or firewall), ` +
      `then ${tryAgain(s)}.`,
  },
  {
    reason: /Network is unreachable|No route to host/i,
    words: (s) =>
      `${s.name} could not be reached: this computer has no route to it. Check your internet connection, then ` +
      'try again.',
  },
  {
    reason: /Couldn't connect to server|Connection refused|Failed to connect/i,
    words: (s) =>
      `${s.name} could not be reached: the connection was refused. Check your internet connection (and any ` +
      `proxy or firewall), then ${tryAgain(s)}.`,
  },
  {
    reason: /Empty reply from server|Connection reset|Recv failure|Send failure|transfer closed|Connection died|Broken pipe|stream/i,
    words: (s) =>
      `${s.name} closed the connection before answering. Try again in a moment; if it keeps happening, check ` +
      `${s.status} and your internet connection${s.name === 'xAI' ? ', and that the xAI API key in Settings is right' : ''}.`,
  },
];

/** The words for a transport failure's text, or null when the text is not one. */
export function transportWords(full: string): string | null {
  const match = TRANSPORT.exec(full);
  if (!match) return null;
  const [, url, reason] = match;
  const service = serviceOf(url);
  for (const kind of KINDS) {
    const found = kind.reason.exec(reason);
    if (found) return kind.words(service, found[1] ?? '');
  }
  return `The connection to ${service.name} failed. Check your internet connection, then ${tryAgain(service)}.`;
}
