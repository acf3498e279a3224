import { layoutSuite, WIDTHS } from './layout_window.mjs';

layoutSuite(['zh-CN'], { widths: [WIDTHS[0]] });
