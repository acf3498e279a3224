import { layoutSuite, WIDTHS } from './layout_window.mjs';

layoutSuite(['en'], { widths: [WIDTHS[0]] });
