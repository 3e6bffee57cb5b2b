import { mountPage } from "./shared/mount.jsx";

mountPage("Trạng thái phần mềm của máy này sẽ hiện ở đây.");
