// Every file: a native command that a test's fake bridge was asked and its
// script did not name fails that test, naming the command, where the test
// ends, rather than through whatever the page then showed.
import { afterEach } from 'vitest';
import { takeMissed } from './bridge';

afterEach(() => {
  const missed = takeMissed();
  if (missed.length) throw new Error(`commands the test did not script: ${[...new Set(missed)].join(', ')}`);
});
