import { layoutSuite, WIDTHS } from './layout_window.mjs';

layoutSuite(['zh-TW'], { widths: [WIDTHS[0]] });
