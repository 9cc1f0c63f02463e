// Wide or narrow layout, by the window's inner width.
import { onBeforeUnmount, onMounted, ref } from 'vue';

export const MOBILE_BREAKPOINT = 640;

export function isMobileWidth(width: number): boolean {
  return width <= MOBILE_BREAKPOINT;
}

export function useIsMobile() {
  const isMobile = ref(typeof window !== 'undefined' && isMobileWidth(window.innerWidth));
  const on = () => (isMobile.value = isMobileWidth(window.innerWidth));
  onMounted(() => window.addEventListener('resize', on));
  onBeforeUnmount(() => window.removeEventListener('resize', on));
  return isMobile;
}
