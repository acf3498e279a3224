import { layout_suite, WIDTHS } from './layout_views.mjs';

layout_suite('zh-CN', WIDTHS.narrow);
