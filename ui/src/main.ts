import { createApp } from 'vue';
import { createPinia } from 'pinia';
import PrimeVue from 'primevue/config';
import Tooltip from 'primevue/tooltip';
import 'primeicons/primeicons.css';
import './styles/global.css';
import App from './App.vue';
import router from './router';
import { routeLinksWith } from './shell/links';
import { initPlatform } from './shell/platform';
import { useModulesStore } from './shell/modules';
import { QuorinPreset } from './shell/theme';

const app = createApp(App);
app.use(createPinia());
void initPlatform();
void useModulesStore().init();
app.use(router);
routeLinksWith(router);
app.use(PrimeVue, { theme: { preset: QuorinPreset, options: { darkModeSelector: '.app-dark', cssLayer: false } } });
app.directive('tooltip', Tooltip);
document.documentElement.classList.add('app-dark');
document.addEventListener('contextmenu', (e) => {
  const t = e.target as Element | null;
  if (t && t.closest && t.closest('input, textarea, [contenteditable="true"]')) return;
  e.preventDefault();
});
app.mount('#app');
