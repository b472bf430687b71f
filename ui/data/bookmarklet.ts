// The browser-side half of "从浏览器添加": a bookmark whose address is a script. Pressed on any page,
// it hands the page's address, its title and the selected text to this program through the
// "linkhaven:" scheme, which the desktop entry registers. Limits keep every parameter under the
// 8 KiB the program takes (a character is at most three bytes of UTF-8 here).
export const BOOKMARKLET =
  "javascript:(function(){var s=String(window.getSelection?window.getSelection():'').slice(0,2000);" +
  "location.href='linkhaven://add?url='+encodeURIComponent(location.href)" +
  "+'&title='+encodeURIComponent(document.title.slice(0,500))+'&note='+encodeURIComponent(s);})();";
