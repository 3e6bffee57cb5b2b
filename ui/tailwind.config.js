/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./consent.html", "./src/**/*.{js,jsx}"],
  theme: { extend: {} },
  plugins: [],
};
