// The navigation tree: every navigation surface, the page search and the
// module switch-off read from it.
import { defineStore } from 'pinia';
import { ref } from 'vue';

export interface NavEntry {
  label: string;
  path: string;
  icon: string;
  platforms?: string[];
}
export interface NavSection {
  id: string;
  label: string;
  icon: string;
  children: NavEntry[];
}

const DESKTOP_ANDROID = ['desktop', 'android'];

export const NAVIGATION: readonly NavSection[] = [
  { id: 'home', label: 'Ana Sayfa', icon: 'pi pi-home', children: [{ label: 'Genel', path: '/home', icon: 'pi pi-home' }] },
  {
    id: 'sharing', label: 'Paylaşım', icon: 'pi pi-share-alt',
    children: [{ label: 'Dosya Paylaşım', path: '/sharing/files', icon: 'pi pi-upload' }],
  },
  {
    id: 'storage', label: 'Depolama', icon: 'pi pi-folder',
    children: [
      { label: 'Dosya Yöneticisi', path: '/storage/files', icon: 'pi pi-folder-open' },
      { label: 'Benimle Paylaşılanlar', path: '/storage/shared', icon: 'pi pi-users' },
      { label: 'Notlarım', path: '/storage/notes', icon: 'pi pi-pencil' },
      { label: 'Senkronizasyon', path: '/storage/sync', icon: 'pi pi-sync', platforms: DESKTOP_ANDROID },
      { label: 'Pano', path: '/storage/clipboard', icon: 'pi pi-clipboard', platforms: ['desktop'] },
    ],
  },
  {
    id: 'server', label: 'Sunucu', icon: 'pi pi-server',
    children: [
      { label: 'SSH', path: '/server/ssh', icon: 'pi pi-code', platforms: DESKTOP_ANDROID },
      { label: 'Database', path: '/server/database', icon: 'pi pi-database', platforms: DESKTOP_ANDROID },
      { label: 'Redis', path: '/server/redis', icon: 'pi pi-bolt', platforms: DESKTOP_ANDROID },
      { label: 'Mail', path: '/server/mail', icon: 'pi pi-envelope' },
    ],
  },
  {
    id: 'media', label: 'Medya', icon: 'pi pi-video',
    children: [{ label: 'Party ile İzle', path: '/media/watch-party', icon: 'pi pi-play' }],
  },
  {
    id: 'tools', label: 'Araçlar', icon: 'pi pi-wrench',
    children: [
      { label: 'Network', path: '/tools/network', icon: 'pi pi-wifi', platforms: DESKTOP_ANDROID },
      { label: 'Archive', path: '/tools/archive', icon: 'pi pi-box', platforms: DESKTOP_ANDROID },
    ],
  },
  {
    id: 'community', label: 'Community', icon: 'pi pi-users',
    children: [
      { label: 'Akış', path: '/community/feed', icon: 'pi pi-comments' },
      { label: 'Uygulamalar', path: '/community/apps', icon: 'pi pi-th-large' },
      { label: 'Sesli Sohbet', path: '/community/voice', icon: 'pi pi-microphone', platforms: ['desktop'] },
    ],
  },
  {
    id: 'gamemanager', label: 'Game Manager', icon: 'pi pi-box',
    children: [{ label: 'Projeler', path: '/gamemanager', icon: 'pi pi-box' }],
  },
];

export const TITLE_JOINT = ' — ';

// True when `path` is `base` or lies below it ("/server/ssh/x" under "/server/ssh",
// "/server/sshx" not).
export function underPath(path: string, base: string): boolean {
  return path === base || path.startsWith(base + '/');
}

// The entry a path belongs to: the longest entry path it lies under.
export function entryOf(path: string): { section: NavSection; entry: NavEntry } | null {
  let best: { section: NavSection; entry: NavEntry } | null = null;
  for (const section of NAVIGATION) {
    for (const entry of section.children) {
      if (underPath(path, entry.path) && (!best || entry.path.length > best.entry.path.length)) best = { section, entry };
    }
  }
  return best;
}

// The first section (tree order) with an entry whose path is a plain prefix of `path`.
export function sectionForPath(path: string): NavSection | null {
  return NAVIGATION.find((s) => s.children.some((e) => path.startsWith(e.path))) ?? null;
}

export const useShellStore = defineStore('shell', () => {
  const activeParentId = ref('home');
  function selectParent(id: string) {
    activeParentId.value = id;
  }
  return { activeParentId, selectParent };
});
