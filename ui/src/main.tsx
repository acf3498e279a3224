import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './frame/fonts.css';
import './frame/base.css';
import { StartPage } from './frame/StartPage';

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <StartPage />
    </StrictMode>,
  );
}
