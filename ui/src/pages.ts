// The page of each route. An area that builds its page replaces its entry here;
// a route without one shows PlaceholderPage.
import type { RouteComponent } from 'vue-router';

type Page = RouteComponent | (() => Promise<RouteComponent>);

export const NAV_PAGES: Record<string, Page> = {
  '/home': () => import('./shell/components/HomeView.vue'),
  '/server/redis': () => import('./redis/RedisView.vue'),
  '/server/ssh': () => import('./ssh/SshView.vue'),
  '/server/database': () => import('./database/DatabaseView.vue'),
  '/community/voice': () => import('./voice/VoiceView.vue'),
  '/media/watch-party': () => import('./watchparty/WatchPartyLobby.vue'),
};

export const OTHER_PAGES: Record<string, Page | undefined> = {
  WatchPartyRoom: () => import('./watchparty/WatchPartyRoom.vue'),
  ProfileView: () => import('./account/ProfileView.vue'),
  AssistantView: undefined,
  PublicProfileView: () => import('./account/PublicProfileView.vue'),
  SharedLinkView: undefined,
};
