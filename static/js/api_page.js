// Shared by the pages that read the JSON API: German money, JSON requests with the CSRF header,
// filter selects that keep the address in step, and a visible message for failures.
(function () {
  "use strict";
  var euro = new Intl.NumberFormat("de-DE", { style: "currency", currency: "EUR" });
  var compact = new Intl.NumberFormat("de-DE", { maximumFractionDigits: 0 });
  var MONTHS = ["Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"];
  var MONTH_NAMES = ["Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember"];

  // Answers of the API as data; a refusal becomes an Error with the server's own text.
  function answerOf(answer) {
    return answer.json().catch(function () { return {}; }).then(function (data) {
      if (!answer.ok) throw new Error(data.error || "Anfrage fehlgeschlagen (" + answer.status + ")");
      return data;
    });
  }

  // One file as the multipart field `file`, with the CSRF header.
  function upload(url, file) {
    var body = new FormData();
    body.append("file", file);
    return fetch(url, {
      method: "POST", credentials: "same-origin", body: body,
      headers: { Accept: "application/json", "X-CSRF-Token": window.zentavoCsrfToken ? window.zentavoCsrfToken() : "" },
    }).then(answerOf);
  }

  function request(method, url, body) {
    var options = { method: method, credentials: "same-origin", headers: { Accept: "application/json" } };
    if (method !== "GET") {
      options.headers["Content-Type"] = "application/json";
      options.headers["X-CSRF-Token"] = window.zentavoCsrfToken ? window.zentavoCsrfToken() : "";
      options.body = JSON.stringify(body || {});
    }
    return fetch(url, options).then(answerOf);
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

  function pageData(id) {
    var node = document.getElementById(id);
    return node ? JSON.parse(node.textContent || "{}") : {};
  }

  window.zentavoApi = {
    money: function (value) { return euro.format(value || 0); },
    compact: function (value) { return compact.format(value || 0); },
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
    // Keeps the page's address in step with its filters, so a reload shows the same.
    remember: function (values) { history.replaceState(null, "", location.pathname + "?" + query(values)); },
  };
})();
