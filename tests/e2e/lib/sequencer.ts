// The order files start in: longest first, so that the last files to start are
// short ones and the workers end together. Seconds of each file in a run of
// one file at a time on two loaded cores; a file not listed (a new one) starts
// first, as it may be long.
import path from 'node:path';
import { BaseSequencer, type TestSpecification } from 'vitest/node';

const SECONDS: Record<string, number> = {
  'a11y.test.ts': 274, 'widths.test.ts': 187, 'sync.test.ts': 108, 'friends.test.ts': 102,
  'shell-window-storage.test.ts': 78, 'shell-window-writes.test.ts': 45, 'redis.test.ts': 77, 'database-real.test.ts': 68, 'gamemanager.test.ts': 62,
  'ssh.test.ts': 60, 'watchparty.test.ts': 59, 'sharing.test.ts': 59, 'notes.test.ts': 55, 'a11y-desktop.test.ts': 51,
  'mail.test.ts': 49, 'storage.test.ts': 46, 'assistant-desktop.test.ts': 45, 'shell-window-run.test.ts': 44,
  'community.test.ts': 43, 'storage-downloads.test.ts': 41, 'assistant.test.ts': 41, 'frame.test.ts': 40,
  'account.test.ts': 40, 'redis-real.test.ts': 39, 'voice.test.ts': 34, 'sync-clipboard.test.ts': 33,
  'session.test.ts': 33, 'tools-real.test.ts': 28, 'community-apps.test.ts': 27, 'shell-window-tools.test.ts': 26,
  'local-service.test.ts': 23, 'database.test.ts': 23, 'voice-real.test.ts': 21, 'notes-desktop.test.ts': 19,
  'modules.test.ts': 19, 'assistant-real.test.ts': 15, 'ssh-real.test.ts': 14, 'account-desktop.test.ts': 14,
  'guard.test.ts': 12, 'bridge-args.test.ts': 12, 'shell-window.test.ts': 8, 'database-csv.test.ts': 1,
};
const UNKNOWN = Number.MAX_SAFE_INTEGER;

const seconds = (file: string) => SECONDS[path.basename(file)] ?? UNKNOWN;

export class LongestFirst extends BaseSequencer {
  async sort(files: TestSpecification[]) {
    return [...files].sort((a, b) => seconds(b.moduleId) - seconds(a.moduleId));
  }
}
