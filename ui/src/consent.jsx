import { ConsentPage } from "./consent/ConsentPage.jsx";
import { mountPage } from "./shared/index.js";

mountPage(ConsentPage);
