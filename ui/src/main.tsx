import './frame/fonts.css';
import './frame/base.css';
import { start_app } from './frame/AppBootstrap';

const root = document.getElementById('root');
if (root) start_app(root);
