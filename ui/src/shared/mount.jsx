import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { Placeholder } from "./Placeholder.jsx";
import "./styles.css";

export function mountPage(line, container = document.getElementById("root")) {
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <Placeholder line={line} />
    </StrictMode>,
  );
  return root;
}
