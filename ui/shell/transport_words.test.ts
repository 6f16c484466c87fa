// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorInWords } from './error_words';
import { transportWords } from './transport_words';

// The texts as the back end gives them (libcurl 7.88's reasons and the client's own), one per kind.
const sent = (url: string, reason: string) => `HTTP error: error sending request for url (${url}): ${reason}`;
const XAI = 'https://api.x.ai/v1/images/generations';
const FAKE_XAI = 'http://127.0.0.1:41234/v1/chat/completions';
const X_TOKEN = 'http://127.0.0.1:41235/2/oauth2/token';

describe('transportWords', () => {
  it.each([
    [
      'refused',
      sent(FAKE_XAI, 'Failed to connect to 127.0.0.1 port 41234 after 0 ms: Couldn\'t connect to server'),
      /^xAI could not be reached: the connection was refused\. Check your internet connection .* check xAI's status page\.$/,
    ],
    [
      'dropped before the answer',
      sent(XAI, 'Empty reply from server'),
      /^xAI closed the connection before answering\. .*xAI's status page.*xAI API key in Settings/,
    ],
    ['reset', sent(XAI, 'Recv failure: Connection reset by peer'), /^xAI closed the connection before answering\./],
    ['cut in the body', sent(XAI, 'transfer closed with 97 bytes remaining to read'), /^xAI closed the connection/],
    [
      'no name',
      sent('https://api.x.ai/v1/chat/completions', 'Could not resolve host: api.x.ai'),
      /^The address of xAI \(api\.x\.ai\) could not be found\. Check your internet connection and its name server \(DNS\)/,
    ],
    [
      'certificate',
      sent(XAI, 'SSL certificate problem: self-signed certificate'),
      /^No secure connection to xAI could be made: .* date and time .* proxy or security program/,
    ],
    ['not TLS at all', sent(XAI, 'OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number'), /^No secure connection to xAI/],
    [
      'stalled',
      sent(X_TOKEN, 'the transfer stalled: no data for 30 s'),
      /^X stopped answering: nothing came back for 30 s\. It may be busy: try again in a moment; if it keeps happening, check X's API status page/,
    ],
    [
      'connect time-out',
      sent(XAI, 'Failed to connect to api.x.ai port 443 after 30001 ms: Timeout was reached'),
      /^xAI could not be reached in time\./,
    ],
    ['no route', sent(XAI, 'Failed to connect to api.x.ai port 443 after 3 ms: Network is unreachable'), /^xAI could not be reached: this computer has no route to it\./],
    ['too large', sent(XAI, 'the answer is larger than the limit of 4 MiB'), /^xAI sent a larger answer than Pixorra accepts \(4 MiB\)\./],
    // An X call that is not the token exchange; a host of neither service.
    ['X by its host', sent('https://api.x.com/2/tweets', 'Empty reply from server'), /^X closed the connection before answering\.(?!.*API key)/],
    [
      'another host',
      sent('https://cdn.example.net/clip.mp4', 'Recv failure: Connection reset by peer'),
      /^cdn\.example\.net closed the connection before answering\. .*the service's status page/,
    ],
    ['a reason not known', sent(XAI, 'Some new failure'), /^The connection to xAI failed\. Check your internet connection, then try again/],
  ])('%s', (_kind, full, words) => {
    expect(transportWords(full)).toMatch(words);
    // The toast shows the words and keeps the whole text behind "Copy details".
    expect(errorInWords(full)).toEqual({ words: transportWords(full), full });
  });

  it.each([
    'API error: Image generation failed: {"error":"x"}',
    'HTTP error: error decoding response body: expected value at line 1 column 1',
    'HTTP error: HTTP status 404 for url (https://cdn.example.net/clip.mp4)',
    'Not configured: xAI API key not set',
  ])('leaves other failures alone: %s', (text) => {
    expect(transportWords(text)).toBeNull();
  });
});
