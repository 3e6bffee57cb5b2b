import { MainPage } from "./main/MainPage.jsx";
import { mountPage } from "./shared/index.js";

mountPage(MainPage);
