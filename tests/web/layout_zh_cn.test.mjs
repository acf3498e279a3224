import { layout_suite } from './layout_views.mjs';

layout_suite('zh-CN');
