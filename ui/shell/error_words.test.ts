import { describe, expect, it } from 'vitest';
import { errorInWords } from './error_words';

const XAI_REFUSAL =
  '{"code":"Client specified an invalid argument","error":"Generated image rejected by content moderation."}';

describe('errorInWords', () => {
  it.each([
    // xAI: the message under "error" beside a code
    [`API error: Image generation failed: ${XAI_REFUSAL}`, 'API error: Image generation failed: Generated image rejected by content moderation.'],
    // a message nested under "error"
    [
      'API error: Caption generation failed: {"error":{"message":" Rate limit reached ","type":"rate_limit"}}',
      'API error: Caption generation failed: Rate limit reached',
    ],
    // X: a problem's detail, an errors list, a bare title
    [
      'API error: Tweet post failed: {"title":"Forbidden","detail":"You are not permitted to perform this action.","type":"about:blank","status":403}',
      'API error: Tweet post failed: You are not permitted to perform this action.',
    ],
    ['API error: Media upload failed: {"errors":[{"message":"Bad media","code":324}]}', 'API error: Media upload failed: Bad media'],
    ['API error: Token refresh failed: {"title":"Unauthorized","type":"about:blank","status":401}', 'API error: Token refresh failed: Unauthorized'],
    ['{"message":"whole answer"}', 'whole answer'],
  ])('%s reads %s', (text, words) => {
    expect(errorInWords(text)).toEqual({ words, full: text });
  });

  it.each([
    'Not configured: xAI API key not set',
    'API error: Image generation failed: {"status":500}', // no message to show
    'API error: Image generation failed: {"error":""}',
    'API error: Image generation failed: {"error":{"code":7}}',
    'Unknown format: {weird',
    'API error: Image generation failed: ',
    'API error: Image generation failed: <html><body>Bad gateway</body></html>',
    'API error: Video poll failed: [1,2]',
    'IO error: {"error":"x"} and more text after it', // not an answer at the end
  ])('%s stays as it is', (text) => {
    expect(errorInWords(text)).toEqual({ words: text, full: text });
  });
});
