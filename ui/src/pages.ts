// The page of each route. An area that builds its page replaces its entry here;
// a route without one shows PlaceholderPage.
import type { RouteComponent } from 'vue-router';
import WatchPartyRoom from './watchparty/WatchPartyRoom.vue';

type Page = RouteComponent | (() => Promise<RouteComponent>);

export const NAV_PAGES: Record<string, Page> = {
  '/home': () => import('./chrome/HomeView.vue'),
  '/storage/notes': () => import('./notes/NotesView.vue'),
  '/server/mail': () => import('./mail/MailView.vue'),
  '/community/feed': () => import('./community/CommunityScriptsView.vue'),
  '/community/apps': () => import('./community/CommunityAppsView.vue'),
  '/gamemanager': () => import('./gamemanager/GameManagerView.vue'),
  '/server/redis': () => import('./redis/RedisView.vue'),
  '/server/ssh': () => import('./ssh/SshView.vue'),
  '/server/database': () => import('./database/DatabaseView.vue'),
  '/community/voice': () => import('./voice/VoiceView.vue'),
  '/media/watch-party': () => import('./watchparty/WatchPartyLobby.vue'),
  '/storage/sync': () => import('./sync/SyncView.vue'),
  '/storage/clipboard': () => import('./sync/SyncView.vue'),
  '/tools/network': () => import('./tools/NetworkView.vue'),
  '/tools/archive': () => import('./tools/ArchiveView.vue'),
  '/storage/files': () => import('./storage/StorageView.vue'),
  '/storage/shared': () => import('./storage/SharedWithMeView.vue'),
  '/sharing/files': () => import('./storage/FileShareView.vue'),
};

export const OTHER_PAGES: Record<string, Page | undefined> = {
  // loaded with the frame: a room link opened from outside must meet the module switch-off like the other routes
  WatchPartyRoom: WatchPartyRoom,
  ProfileView: () => import('./account/ProfileView.vue'),
  AssistantView: () => import('./assistant/AssistantView.vue'),
  PublicProfileView: () => import('./account/PublicProfileView.vue'),
  SharedLinkView: () => import('./storage/SharedLinkView.vue'),
};
