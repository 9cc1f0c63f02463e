import Aura from '@primeuix/themes/aura';
import { definePreset } from '@primeuix/themes';

export const QuorinPreset = definePreset(Aura, {
  semantic: {
    primary: {
      50: '#E6FBF7', 100: '#C2F5EC', 200: '#8FECDD', 300: '#5EE6D3', 400: '#3DDCC6', 500: '#2DD4BF',
      600: '#23B4A2', 700: '#1B8E80', 800: '#136A60', 900: '#0C4540', 950: '#04201C',
    },
    colorScheme: {
      dark: {
        surface: {
          0: '#FFFFFF', 50: '#E6E8EC', 100: '#9AA1AD', 200: '#5C6470', 300: '#3A4150', 400: '#2A2F3C',
          500: '#1E222D', 600: '#161922', 700: '#12151C', 800: '#0F1115', 900: '#0B0D11', 950: '#070809',
        },
        primary: { color: '#2DD4BF', contrastColor: '#04201C', hoverColor: '#5EE6D3', activeColor: '#23B4A2' },
        content: { background: '#161922', hoverBackground: '#1E222D', borderColor: '#2A2F3C' },
        text: { color: '#E6E8EC', mutedColor: '#9AA1AD' },
      },
    },
  },
});
