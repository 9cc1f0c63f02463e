// The order files start in: longest first, so that the last files to start are
// short ones and the workers end together. Seconds of one file on its own on
// two cores; a file not listed (a new one) starts first, as it may be long.
import path from 'node:path';
import { BaseSequencer, type TestSpecification } from 'vitest/node';

const SECONDS: Record<string, number> = {
  'widths.test.ts': 115, 'a11y.test.ts': 112, 'sync.test.ts': 64, 'gamemanager.test.ts': 56, 'watchparty.test.ts': 32,
  'friends.test.ts': 30, 'redis.test.ts': 29, 'ssh.test.ts': 28, 'frame.test.ts': 28, 'sharing.test.ts': 27,
  'storage.test.ts': 22, 'database-real.test.ts': 21, 'account.test.ts': 21, 'shell-window-run.test.ts': 20,
  'assistant.test.ts': 19, 'voice.test.ts': 18, 'shell-window-storage.test.ts': 16, 'notes.test.ts': 16, 'mail.test.ts': 14,
  'community.test.ts': 14, 'a11y-desktop.test.ts': 14, 'storage-downloads.test.ts': 12, 'redis-real.test.ts': 12,
  'community-apps.test.ts': 12, 'shell-window-tools.test.ts': 11, 'voice-real.test.ts': 10, 'session.test.ts': 10,
  'account-desktop.test.ts': 9, 'database.test.ts': 8, 'tools-real.test.ts': 7, 'ssh-real.test.ts': 7, 'modules.test.ts': 7,
  'sync-clipboard.test.ts': 6, 'assistant-desktop.test.ts': 6, 'notes-desktop.test.ts': 5, 'assistant-real.test.ts': 5,
  'shell-window.test.ts': 4, 'local-service.test.ts': 4, 'guard.test.ts': 3, 'database-csv.test.ts': 1,
};
const UNKNOWN = Number.MAX_SAFE_INTEGER;

export const seconds = (file: string) => SECONDS[path.basename(file)] ?? UNKNOWN;

export class LongestFirst extends BaseSequencer {
  async sort(files: TestSpecification[]) {
    return [...files].sort((a, b) => seconds(b.moduleId) - seconds(a.moduleId));
  }
}
