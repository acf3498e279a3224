import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './frame/fonts.css';
import './frame/base.css';
import { StartPage } from './frame/StartPage';
import { installCloseHandling, isDesktop } from './host';

// Closing a desktop window runs the page's close handlers before it goes.
if (isDesktop) installCloseHandling();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <StartPage />
    </StrictMode>,
  );
}
