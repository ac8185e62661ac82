// "Download with Tamsel": hands the address the user points at to Tamsel through the
// native messaging host "tamsel.host". Only addresses leave the browser: the page (or
// the link, or the video's own http(s) source) and where it was found; no cookies, no
// page content, no history. One source for Chromium and Firefox.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const HOST = "tamsel.host";
const MENU_ID = "download-with-tamsel";
const TITLE = "Download with Tamsel";

function isWebAddress(address) {
  return typeof address === "string" && /^https?:\/\//i.test(address);
}

// The message for a context-menu click: a link is handed as itself with its page as
// the referrer (only a web page: the host refuses a message naming any other, and a
// link on a local file is no less a web address); a video names its page and, when it
// is a plain web address (not a blob: or data: stream), its source.
function messageForMenu(info, tab) {
  const pageUrl = info.pageUrl || (tab && tab.url) || "";
  if (info.linkUrl) {
    const message = { page: info.linkUrl };
    if (isWebAddress(pageUrl)) {
      message.referrer = pageUrl;
    }
    return message;
  }
  const message = { page: pageUrl };
  if (info.mediaType === "video" && isWebAddress(info.srcUrl)) {
    message.media = info.srcUrl;
  }
  return message;
}

// Shows the answer on the toolbar button of the tab: a tick, or "!" with the reason as
// the button's title (the only display the three permissions allow).
async function showAnswer(tabId, answer) {
  if (tabId === undefined || tabId < 0) {
    return;
  }
  const ok = answer.ok === true;
  await api.action.setBadgeBackgroundColor({ tabId, color: ok ? "#2e7d32" : "#c62828" });
  await api.action.setBadgeText({ tabId, text: ok ? "\u2713" : "!" });
  await api.action.setTitle({ tabId, title: ok ? `${TITLE}: added` : `${TITLE}: ${answer.reason}` });
}

// Sends one message to the host; the answer is {ok:true} or {ok:false, reason}.
async function handOver(message, tabId) {
  let answer;
  if (!isWebAddress(message.page)) {
    answer = { ok: false, reason: "Only http and https pages can be downloaded." };
  } else {
    try {
      answer = await api.runtime.sendNativeMessage(HOST, message);
    } catch (error) {
      answer = { ok: false, reason: `Tamsel's browser host is not installed (${error.message})` };
    }
    if (!answer || typeof answer.ok !== "boolean") {
      answer = { ok: false, reason: "Tamsel's browser host gave no answer." };
    }
  }
  try {
    await showAnswer(tabId, answer);
  } catch (error) {
    // The tab went away meanwhile; the answer has nowhere to show.
  }
  return answer;
}

function handleMenuClick(info, tab) {
  if (info.menuItemId !== MENU_ID) {
    return Promise.resolve(undefined);
  }
  return handOver(messageForMenu(info, tab), tab ? tab.id : undefined);
}

function handleButtonClick(tab) {
  return handOver({ page: tab.url || "" }, tab.id);
}

api.runtime.onInstalled.addListener(() => {
  api.contextMenus.create({ id: MENU_ID, title: TITLE, contexts: ["page", "link", "video"] });
});
api.contextMenus.onClicked.addListener(handleMenuClick);
api.action.onClicked.addListener(handleButtonClick);
