// Small behaviours shared by every page.
(function () {
  "use strict";

  // The owner switcher submits as soon as another data area is chosen.
  document.querySelectorAll("select[data-autosubmit]").forEach(function (select) {
    select.addEventListener("change", function () { select.form.submit(); });
  });

  // Filter forms whose page script reacts to every change in place: Enter in a field must not
  // send them and reload the page.
  document.querySelectorAll("form[data-no-submit]").forEach(function (form) {
    form.addEventListener("submit", function (event) { event.preventDefault(); });
  });

  // Page scripts send the session's CSRF token in this header with every changing request.
  window.zentavoCsrfToken = function () {
    var meta = document.querySelector('meta[name="csrf-token"]');
    return meta ? meta.getAttribute("content") : "";
  };

  // A proposed rule is taken or dismissed with one click wherever it is shown (the notice after
  // a correction, the rules tab); the element then says what happened.
  window.zentavoSuggestionAction = function (id, action) {
    return fetch("/api/regelvorschlaege/" + encodeURIComponent(id) + "/" + action, {
      method: "POST",
      headers: { "X-CSRF-Token": window.zentavoCsrfToken(), "Accept": "application/json" },
    }).then(function (response) {
      return response.json().then(function (body) {
        if (!response.ok) throw new Error(body.error || "Fehler");
        return body;
      });
    });
  };
  document.addEventListener("click", function (event) {
    var button = event.target.closest ? event.target.closest("[data-suggestion-action]") : null;
    if (!button) return;
    var holder = button.closest("[data-rule-suggestion]");
    if (!holder) return;
    var action = button.getAttribute("data-suggestion-action");
    holder.querySelectorAll("button").forEach(function (b) { b.disabled = true; });
    window.zentavoSuggestionAction(holder.getAttribute("data-rule-suggestion"), action).then(function (body) {
      holder.textContent = action === "annehmen" ? "Regel angelegt, " + body.angewendet + " Buchungen geändert." : "Vorschlag verworfen.";
      if (action === "annehmen") document.dispatchEvent(new CustomEvent("zentavo:rule-applied"));
    }).catch(function (error) {
      holder.textContent = error.message;
    });
  });
})();

// Drop zones: files dropped on the zone go into its file field; the chosen names are shown.
(function () {
  "use strict";
  document.querySelectorAll(".drop-zone").forEach(function (zone) {
    var input = zone.querySelector("input[type=file]");
    var label = zone.querySelector(".drop-zone-hint");
    if (!input) return;
    function show() {
      if (input.files && input.files.length) {
        var names = Array.prototype.map.call(input.files, function (file) { return file.name; });
        label.textContent = names.length === 1 ? names[0] : names.length + " Dateien: " + names.join(", ");
        zone.classList.add("has-file");
      }
    }
    input.addEventListener("change", show);
    ["dragenter", "dragover"].forEach(function (type) {
      zone.addEventListener(type, function (event) { event.preventDefault(); zone.classList.add("is-dragover"); });
    });
    ["dragleave", "drop"].forEach(function (type) {
      zone.addEventListener(type, function () { zone.classList.remove("is-dragover"); });
    });
    zone.addEventListener("drop", function (event) {
      event.preventDefault();
      if (event.dataTransfer && event.dataTransfer.files.length) {
        // A field without `multiple` takes only the first of several dropped files.
        if (input.multiple || event.dataTransfer.files.length === 1) {
          input.files = event.dataTransfer.files;
        } else {
          var single = new DataTransfer();
          single.items.add(event.dataTransfer.files[0]);
          input.files = single.files;
        }
        show();
      }
    });
  });
})();

// Filter forms: empty fields stay out of the address (an empty exclusion would exclude every
// booking); "alle" ticks every month.
(function () {
  "use strict";
  document.querySelectorAll("form[data-drop-empty]").forEach(function (form) {
    form.addEventListener("submit", function () {
      form.querySelectorAll("input, select").forEach(function (field) {
        if ((field.type === "text" || field.tagName === "SELECT" || !field.type || field.type === "search") && field.value === "") field.disabled = true;
      });
    });
    var all = form.querySelector("[data-months=all]");
    if (all) {
      all.addEventListener("click", function () {
        form.querySelectorAll("input[name=month]").forEach(function (box) { box.checked = true; });
      });
    }
  });

  // A category chosen in the edit form is one set by hand: the rules leave it alone from then on.
  var editedCategory = document.querySelector("#edit-form #kategorie");
  var byHand = document.querySelector("#edit-form #manually_edit");
  if (editedCategory && byHand) {
    editedCategory.addEventListener("change", function () { byHand.checked = true; });
  }

  // Forms that delete ask first.
  document.querySelectorAll("form[data-confirm]").forEach(function (form) {
    form.addEventListener("submit", function (event) {
      if (!window.confirm(form.getAttribute("data-confirm"))) event.preventDefault();
    });
  });

  // Booking lists: select all, count the selection, show the value field of the chosen action,
  // confirm deletions.
  document.querySelectorAll("form[data-bulk-form]").forEach(function (form) {
    var boxes = function () { return form.querySelectorAll("input[name=buchung_ids]"); };
    var counter = form.querySelector("[data-selected-count]");
    var submit = form.querySelector("[data-bulk-submit]");
    var action = form.querySelector("select[name=bulk_aktion]");
    function refresh() {
      var n = Array.prototype.filter.call(boxes(), function (box) { return box.checked; }).length;
      if (counter) counter.textContent = n + " ausgewählt";
      if (submit) submit.disabled = n === 0 || !action || action.disabled;
      form.querySelectorAll("[data-for-action]").forEach(function (field) {
        field.hidden = !action || field.getAttribute("data-for-action") !== action.value;
      });
    }
    var all = form.querySelector("[data-select-all]");
    if (all) all.addEventListener("change", function () { boxes().forEach(function (box) { box.checked = all.checked; }); refresh(); });
    form.addEventListener("change", refresh);
    form.addEventListener("submit", function (event) {
      if (action && action.value === "delete" && !window.confirm("Ausgewählte Buchungen wirklich löschen?")) event.preventDefault();
    });
    refresh();
  });
})();

// Key figures fit their card at every width: a figure wider than its card is set smaller, down
// to a floor, then shown short ("41,5 Tsd. €") with the exact figure on hover, on a tap and for
// screen readers. Page scripts that fill a figure later (budget, contracts) are followed.
(function () {
  "use strict";
  var SMALLEST_REM = 0.8;
  var STEP_REM = 0.05;
  var FIGURE = /^([-−]?)(\d{1,3}(?:\.\d{3})*|\d+)(?:,(\d+))?\s*(€|[A-Z]{3})?$/;

  function remPixels() { return parseFloat(getComputedStyle(document.documentElement).fontSize) || 16; }
  function tooWide(el) { return el.scrollWidth > el.clientWidth + 1; }

  // "41.510,00 €" → "41,5 Tsd. €"; null for what is no amount or is short already.
  function shortForm(text) {
    var parts = FIGURE.exec(text.trim());
    if (!parts) return null;
    var value = Number(parts[2].replace(/\./g, "") + "." + (parts[3] || "0"));
    var unit = value >= 1e6 ? ["Mio.", 1e6] : value >= 1e3 ? ["Tsd.", 1e3] : null;
    if (!unit) return null;
    var scaled = window.zentavoApi.number(value / unit[1], 1);
    return (parts[1] ? "−" : "") + scaled + " " + unit[0] + (parts[4] ? " " + parts[4] : "");
  }

  function show(el, html) {
    el.innerHTML = html;
    el._ztShown = el.innerHTML;
  }

  function fit(el) {
    var exact = el._ztExact;
    el.classList.remove("figure-short", "figure-wrap", "figure-open");
    el.style.fontSize = "";
    if (el.innerHTML !== exact) show(el, exact);
    if (!el.clientWidth || !tooWide(el)) return;
    var rem = remPixels();
    var size = parseFloat(getComputedStyle(el).fontSize) / rem;
    while (tooWide(el) && size - STEP_REM >= SMALLEST_REM) {
      size -= STEP_REM;
      el.style.fontSize = size.toFixed(2) + "rem";
    }
    if (!tooWide(el)) return;
    var text = el.textContent.trim();
    var short = shortForm(text);
    if (short) {
      el.classList.add("figure-short");
      el.title = text;
      show(el, '<span aria-hidden="true"></span><span class="visually-hidden"></span>');
      el.firstChild.textContent = short;
      el.lastChild.textContent = text;
      el._ztShown = el.innerHTML;
    }
    if (tooWide(el)) el.classList.add("figure-wrap");
  }

  // The figures of one row of cards share one size, the one the widest of them needed, so
  // that no figure looks smaller (less important) than its neighbours.
  function fitRow(el) {
    var row = el.closest(".kpi-row");
    var members = row ? Array.prototype.slice.call(row.querySelectorAll(".kpi-value")) : [el];
    members.forEach(fit);
    var sizes = members.filter(function (m) { return m.style.fontSize; }).map(function (m) { return parseFloat(m.style.fontSize); });
    if (!sizes.length) return;
    var smallest = Math.min.apply(null, sizes);
    members.forEach(function (m) {
      if (!m.classList.contains("figure-short") && parseFloat(getComputedStyle(m).fontSize) / remPixels() > smallest) m.style.fontSize = smallest.toFixed(2) + "rem";
    });
  }
  var pending = new Set();
  function later(el) {
    if (!pending.size) requestAnimationFrame(function () {
      var rows = new Set();
      pending.forEach(function (m) { rows.add(m.closest(".kpi-row") || m); });
      pending.clear();
      rows.forEach(function (r) { fitRow(r.classList.contains("kpi-row") ? r.querySelector(".kpi-value") || r : r); });
    });
    pending.add(el);
  }

  var figures = document.querySelectorAll(".kpi-value, [data-fit-figure]");
  if (!figures.length) return;
  var widths = new WeakMap();
  var resized = typeof ResizeObserver === "function" ? new ResizeObserver(function (entries) {
    entries.forEach(function (entry) {
      var width = Math.round(entry.contentRect.width);
      if (widths.get(entry.target) === width) return;
      widths.set(entry.target, width);
      if (entry.target._ztFigure) later(entry.target._ztFigure);
    });
  }) : null;
  var changed = typeof MutationObserver === "function" ? new MutationObserver(function (records) {
    records.forEach(function (record) {
      var node = record.target.nodeType === 1 ? record.target : record.target.parentElement;
      var el = node && node.closest(".kpi-value, [data-fit-figure]");
      // Only a change by a page script counts; the figure's own short form is no new figure.
      if (!el || el.innerHTML === el._ztShown) return;
      el._ztExact = el.innerHTML;
      el.removeAttribute("title");
      later(el);
    });
  }) : null;
  figures.forEach(function (el) {
    el._ztExact = el.innerHTML;
    el._ztShown = el.innerHTML;
  });
  var rowsDone = new Set();
  figures.forEach(function (el) {
    var row = el.closest(".kpi-row") || el;
    if (!rowsDone.has(row)) { rowsDone.add(row); fitRow(el); }
    if (resized && el.parentElement) {
      el.parentElement._ztFigure = el;
      resized.observe(el.parentElement);
    }
    if (changed) changed.observe(el, { childList: true, characterData: true, subtree: true });
  });
  // A tap on a short figure shows it in full (wrapped if need be); another tap folds it again.
  document.addEventListener("click", function (event) {
    var el = event.target.closest ? event.target.closest(".figure-short, .figure-open") : null;
    if (!el) return;
    if (el.classList.contains("figure-open")) {
      el.classList.remove("figure-open");
      fitRow(el);
    } else {
      show(el, el._ztExact);
      el.classList.remove("figure-short");
      el.classList.add("figure-open", "figure-wrap");
    }
  });
})();

// A box that scrolls (a wide table on a phone, a long list) must be reachable by keyboard to be
// scrolled without a mouse: while it scrolls it is a named stop of the Tab key; when everything
// fits again it is no stop. Boxes with a focus stop of their own (the booking grid) are left alone.
(function () {
  "use strict";
  var BOXES = ".table-responsive, .chart-values, .settings-table-scroll, .wizard-table-wrap, .wizard-raw-lines, .wizard-check-table, " +
    ".rule-proposals-scroll, .investment-choices";
  function scrolls(box) { return box.scrollWidth > box.clientWidth + 1 || box.scrollHeight > box.clientHeight + 1; }
  function name(box) {
    var holder = box.closest(".card, section, .modal-content");
    var heading = holder && holder.querySelector("h2, h3, .card-title, caption");
    var text = heading ? heading.textContent.trim() : "";
    return text ? text + " (verschiebbarer Bereich)" : "Verschiebbarer Bereich";
  }
  function settle(box) {
    if (box.hasAttribute("tabindex") && !box.hasAttribute("data-scroll-stop")) return;
    if (scrolls(box)) {
      if (box.hasAttribute("data-scroll-stop")) return;
      box.setAttribute("data-scroll-stop", "");
      box.setAttribute("tabindex", "0");
      if (!box.hasAttribute("role")) { box.setAttribute("role", "region"); box.setAttribute("data-scroll-role", ""); }
      if (!box.hasAttribute("aria-label") && !box.hasAttribute("aria-labelledby")) { box.setAttribute("aria-label", name(box)); box.setAttribute("data-scroll-name", ""); }
    } else if (box.hasAttribute("data-scroll-stop")) {
      box.removeAttribute("data-scroll-stop");
      box.removeAttribute("tabindex");
      if (box.hasAttribute("data-scroll-role")) { box.removeAttribute("role"); box.removeAttribute("data-scroll-role"); }
      if (box.hasAttribute("data-scroll-name")) { box.removeAttribute("aria-label"); box.removeAttribute("data-scroll-name"); }
    }
  }
  var watched = new WeakSet();
  var observer = typeof ResizeObserver === "function" ? new ResizeObserver(function (entries) {
    entries.forEach(function (entry) { settle(entry.target.matches(BOXES) ? entry.target : entry.target.parentElement); });
  }) : null;
  function scan() {
    document.querySelectorAll(BOXES).forEach(function (box) {
      settle(box);
      if (observer && !watched.has(box)) {
        watched.add(box);
        observer.observe(box);
        // The table inside grows when a page script fills it; the box itself may not change size.
        if (box.firstElementChild) observer.observe(box.firstElementChild);
      }
    });
  }
  scan();
  window.addEventListener("resize", scan);
  // Page scripts put boxes of their own on the page (the wizard's preview, the rule check).
  if (typeof MutationObserver === "function") {
    var pending = false;
    new MutationObserver(function () {
      if (pending) return;
      pending = true;
      requestAnimationFrame(function () { pending = false; scan(); });
    }).observe(document.body, { childList: true, subtree: true });
  }
})();
