import { mountPage, Placeholder } from "./shared/index.js";

mountPage(Placeholder);
