import { onBeforeUnmount, onMounted, ref } from 'vue';
import { NARROW_MAX } from './flash';

export function useNarrow() {
  const narrow = ref(typeof window !== 'undefined' && window.innerWidth <= NARROW_MAX);
  const on = () => (narrow.value = window.innerWidth <= NARROW_MAX);
  onMounted(() => {
    on();
    window.addEventListener('resize', on);
  });
  onBeforeUnmount(() => window.removeEventListener('resize', on));
  return narrow;
}
