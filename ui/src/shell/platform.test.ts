import { describe, expect, it } from 'vitest';
import { guessFromUserAgent, initPlatform, isShell, platform, platformReady } from './platform';

describe('platform', () => {
  it.each([
    ['Mozilla/5.0 (Linux; Android 14; iPad)', 'android'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)', 'ios'],
    ['Mozilla/5.0 (iPod touch)', 'ios'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'desktop'],
    ['', 'desktop'],
  ])('guesses %s as %s', (ua, want) => expect(guessFromUserAgent(ua)).toBe(want));

  it('in a plain browser is web and ready at once', async () => {
    expect(isShell()).toBe(false);
    expect(platform.value).toBe('web');
    expect(platformReady.value).toBe(true);
    expect(await initPlatform()).toBe('web');
  });
});
