import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router';
import { NAV_PAGES, OTHER_PAGES } from './pages';
import PlaceholderPage from './shell/components/PlaceholderPage.vue';
import { useModulesStore, redirectFor } from './shell/modules';
import { NAVIGATION, TITLE_JOINT } from './shell/navigation';
import { rememberReturnTo } from './shell/returnTo';

const auth = { layout: 'auth' };

const navRoutes: RouteRecordRaw[] = NAVIGATION.flatMap((s) =>
  s.children.map((e) => ({
    path: e.path,
    name: e.path,
    component: NAV_PAGES[e.path] ?? PlaceholderPage,
    meta: { title: s.label + TITLE_JOINT + e.label },
  })),
);

const other = (name: string) => OTHER_PAGES[name] ?? PlaceholderPage;

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/home' },
  { path: '/login', name: 'login', component: () => import('./session/views/LoginView.vue'), meta: auth },
  { path: '/register', name: 'register', component: () => import('./session/views/RegisterView.vue'), meta: auth },
  { path: '/verify', name: 'verify', component: () => import('./session/views/VerifyView.vue'), meta: auth },
  { path: '/locked', name: 'locked', component: () => import('./session/views/LockedView.vue'), meta: auth },
  { path: '/forgot', name: 'forgot', component: () => import('./session/views/ForgotView.vue'), meta: auth },
  { path: '/disabled', name: 'module-disabled', component: () => import('./shell/components/ModuleDisabledPage.vue'), meta: { title: 'Modül kapalı' } },
  ...navRoutes,
  { path: '/media/watch-party/:code', name: 'watch-party-room', component: other('WatchPartyRoom'), meta: { title: 'Party ile İzle — Oda' } },
  { path: '/profile', name: 'profile', component: other('ProfileView'), meta: { title: 'Profilim' } },
  { path: '/assistant', name: 'assistant', component: other('AssistantView'), meta: { title: 'Asistan' } },
  { path: '/profile/:username', name: 'public-profile', component: other('PublicProfileView'), meta: { title: 'Profil' } },
  { path: '/share/:code', name: 'public-share', component: other('SharedLinkView'), meta: { title: 'Paylaşılan dosya' } },
  { path: '/d/:id', name: 'public-file', component: other('SharedLinkView'), meta: { title: 'Paylaşılan dosya' } },
  { path: '/:pathMatch(.*)*', redirect: '/home' },
];

const router = createRouter({ history: createWebHistory('/'), routes });

router.beforeEach(async (to, from) => {
  if (to.meta.layout === 'auth' && from.meta.layout !== 'auth' && from.matched.length > 0) {
    rememberReturnTo(from.fullPath);
  }
  const modules = useModulesStore();
  await modules.ensureCache();
  if (to.path === '/disabled' || !modules.isDisabled(to.path)) return true;
  return redirectFor(to.path, modules.message);
});

export default router;
