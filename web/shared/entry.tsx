import { createRoot } from 'react-dom/client';
import './styles.css';

// Minimal root until the real entry (language load, root per window) is built.
function Placeholder() {
  return (
    <div className="center">
      <img src="/tavrin-mark.svg" width={64} height={64} alt="" />
      <h1>تافرين</h1>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Placeholder />);
