// Shared by every page script (base.html loads it first): German money, requests with the CSRF
// header, filter selects that keep the address in step, and a visible message for failures.
(function () {
  "use strict";
  // A number in German with `decimals` places: "1.234,56", "-18,50" (the hyphen, as the browser's
  // own formatting gives it; pages turn it into the real minus). Written out rather than through
  // Intl: the browser's first number format of a page loads its locale data, which costs more
  // than a page's whole first table. A value that rounds to zero carries no sign.
  function germanNumber(value, decimals) {
    var number = Number(value);
    if (!isFinite(number)) return String(value);
    var digits = Math.abs(number).toFixed(decimals);
    if (digits.indexOf("e") >= 0) return String(number);
    var point = digits.indexOf(".");
    var whole = point < 0 ? digits : digits.slice(0, point);
    var text = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ".") + (point < 0 ? "" : "," + digits.slice(point + 1));
    return number < 0 && /[1-9]/.test(digits) ? "-" + text : text;
  }
  var MONTHS = ["Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"];
  var MONTH_NAMES = ["Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember"];

  // Answers of the API as data; a refusal becomes an Error with the server's own text, else with
  // `failure(status)` (a page may word that fallback its own way).
  function answerOf(answer, failure) {
    return answer.json().catch(function () { return {}; }).then(function (data) {
      if (!answer.ok) throw new Error(data.error || (failure ? failure(answer.status) : "Anfrage fehlgeschlagen (" + answer.status + ")"));
      return data;
    });
  }

  // A changing request carries the CSRF header; a FormData body goes as multipart, any other as JSON.
  function request(method, url, body, failure) {
    var options = { method: method, credentials: "same-origin", headers: { Accept: "application/json" } };
    if (method !== "GET") {
      options.headers["X-CSRF-Token"] = window.zentavoCsrfToken ? window.zentavoCsrfToken() : "";
      if (body instanceof FormData) {
        options.body = body;
      } else {
        options.headers["Content-Type"] = "application/json";
        options.body = JSON.stringify(body || {});
      }
    }
    return fetch(url, options).then(function (answer) { return answerOf(answer, failure); });
  }

  // One file as the multipart field `file`.
  function upload(url, file) {
    var body = new FormData();
    body.append("file", file);
    return request("POST", url, body);
  }

  // Query text of a plain object; lists repeat their key, empty values stay out.
  function query(values) {
    var parts = [];
    Object.keys(values).forEach(function (key) {
      [].concat(values[key]).forEach(function (value) {
        if (value !== undefined && value !== null && value !== "") parts.push(encodeURIComponent(key) + "=" + encodeURIComponent(value));
      });
    });
    return parts.join("&");
  }

  // A year select filled from the page's years, the shown year added when it is missing.
  function fillYears(select, years, chosen) {
    var list = years.slice();
    if (list.indexOf(String(chosen)) < 0) list.push(String(chosen));
    list.sort().reverse();
    select.innerHTML = "";
    list.forEach(function (year) { select.add(new Option(year, year, false, year === String(chosen))); });
  }

  function showMessage(box, text, kind) {
    if (!box) return;
    box.className = "alert alert-" + (kind || "danger") + " py-2 small";
    box.textContent = text;
    box.hidden = !text;
  }

  function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, function (c) { return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c]; });
  }

  // Pages show amounts with the real minus sign (U+2212), as the server's pages do.
  function minus(text) { return text.replace(/-/g, "\u2212"); }

  // "2026-12-19" -> "19.12.2026", "2026-12-19 16:45:11" (or with "T") -> "19.12.2026 16:45"; other texts as they are.
  function germanDate(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2}))?/.exec(text || "");
    if (!m) return text === null || text === undefined ? "" : String(text);
    return m[3] + "." + m[2] + "." + m[1] + (m[4] ? " " + m[4] + ":" + m[5] : "");
  }

  // The count with the noun in its number: count(1, "Buchung", "Buchungen") -> "1 Buchung".
  function count(number, singular, plural) { return germanNumber(number, 0) + " " + (number === 1 ? singular : plural); }

  function pageData(id) {
    var node = document.getElementById(id);
    return node ? JSON.parse(node.textContent || "{}") : {};
  }

  window.zentavoApi = {
    money: function (value) { return minus(germanNumber(value || 0, 2)) + "\u00a0€"; },
    // Two decimals without the currency sign (table cells, amounts inside a sentence).
    amount: function (value) { return minus(germanNumber(value, 2)); },
    compact: function (value) { return minus(germanNumber(value || 0, 0)); },
    number: germanNumber,
    germanDate: germanDate,
    count: count,
    MONTHS: MONTHS,
    MONTH_NAMES: MONTH_NAMES,
    request: request,
    upload: upload,
    get: function (url, values) { return request("GET", values ? url + "?" + query(values) : url); },
    post: function (url, body) { return request("POST", url, body); },
    query: query,
    fillYears: fillYears,
    showMessage: showMessage,
    escapeHtml: escapeHtml,
    pageData: pageData,
    // The server's note on the period the page opened with, once another period is chosen.
    dropPeriodHint: function () { document.querySelectorAll("[data-period-hint]").forEach(function (hint) { hint.remove(); }); },
    // Keeps the page's address in step with its filters, so a reload shows the same.
    remember: function (values) { history.replaceState(null, "", location.pathname + "?" + query(values)); },
  };
})();
