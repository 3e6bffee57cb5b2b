import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { I18nProvider } from "./i18n/I18nProvider.jsx";
import "./styles.css";

// Renders a page's root component into the document's "root" element, inside the language
// provider; returns the React root.
export function mountPage(Page, container = document.getElementById("root")) {
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <I18nProvider>
        <Page />
      </I18nProvider>
    </StrictMode>,
  );
  return root;
}
