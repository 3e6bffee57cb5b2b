import { mountPage } from "./shared/mount.jsx";

mountPage("Thông báo sử dụng dữ liệu của tổ chức sẽ hiện ở đây.");
