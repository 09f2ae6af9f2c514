// The booking grid. Its filters, order and search live in the page's address, so a reload or the
// way back from the edit page shows the same list. A ledger of a few thousand bookings is held
// whole in the browser; a larger one is asked of the server page by page (order, filters and sums
// done there). On a phone the same rows are shown as cards. Cells are edited in place, one field
// at a time; a selection takes the bulk actions.
(function () {
  "use strict";
  var holder = document.getElementById("booking-grid");
  if (!holder || typeof Tabulator === "undefined") return;
  var setup = JSON.parse(document.getElementById("grid-data").textContent || "{}");
  var canWrite = holder.getAttribute("data-can-write") === "1";
  var paged = !!setup.seitenweise;
  var form = document.getElementById("grid-filter");
  var message = document.getElementById("grid-message");
  var cardList = document.getElementById("booking-cards");
  var moreCards = document.getElementById("booking-cards-more");
  var phone = window.matchMedia("(max-width: 575.98px)");
  var api = window.zentavoApi;

  // The address's arguments of the list; "year" and "month" may repeat.
  var FILTERS = ["year", "month", "datum", "von", "bis", "kategorie", "kategorie2", "konto", "q", "betrag_min", "betrag_max", "geschaeftlich"];
  var REPEATED = { year: true, month: true };
  // A phone shows fewer cards a page: the pager stays within reach.
  var PAGE_SIZE = phone.matches ? 25 : 100;
  var initial = new URLSearchParams(location.search);
  var SORTABLE = ["datum", "beschreibung", "betrag", "kategorie", "kategorie2", "konto_name", "kommentar", "geschaeftlich"];
  var order = { field: SORTABLE.indexOf(initial.get("sort")) >= 0 ? initial.get("sort") : "datum", dir: initial.get("richtung") === "asc" ? "asc" : "desc" };
  var shownId = Number(initial.get("zeige")) || null;

  function showError(text) {
    message.textContent = text;
    message.hidden = false;
  }
  function clearError() { message.hidden = true; }
  function send(method, url, body) {
    return api.request(method, url, body, function (status) { return "Speichern fehlgeschlagen (" + status + ")"; });
  }
  function germanDate(value) {
    if (!value) return "";
    var p = String(value).split("-");
    return p.length === 3 ? p[2] + "." + p[1] + "." + p[0] : value;
  }
  function escapeHtml(text) { return api.escapeHtml(text == null ? "" : text); }
  function cents(value) { return Math.round((Number(value) || 0) * 100); }
  function plural(n, one, many) { return api.count(n, one, many); }
  function amountClass(value) { return value < 0 ? "amount amount-minus" : value > 0 ? "amount amount-plus" : "amount"; }
  function amountHtml(value) { return '<span class="' + amountClass(value) + '">' + escapeHtml(api.money(value)) + "</span>"; }
  // The amount as it is typed in German: "-54,37".
  function typedAmount(value) { return value == null || value === "" ? "" : String(Number(value).toFixed(2)).replace(".", ","); }
  function describe(row) { return germanDate(row.datum) + " " + (row.beschreibung || ""); }

  // ---- the list's address --------------------------------------------------------------------

  // Filters of the form (a select may stand for several years or months, "2024,2025"), then the
  // order when it is not the default.
  function query() {
    var params = new URLSearchParams();
    new FormData(form).forEach(function (value, key) {
      if (value === "") return;
      (REPEATED[key] ? String(value).split(",") : [value]).forEach(function (part) { params.append(key, part); });
    });
    if (order.field !== "datum" || order.dir !== "desc") {
      params.set("sort", order.field);
      params.set("richtung", order.dir);
    }
    return params.toString();
  }
  function listAddress() { return "/buchungen?" + query(); }
  function remember() { history.replaceState(null, "", listAddress()); }
  function editHref(id) { return "/edit/" + id + "?return_to=" + encodeURIComponent(listAddress()); }

  // Values from the address go into the form; a value the form does not offer (an account of
  // imported bookings, several years from a chart) is added as a choice of its own.
  function takeAddress() {
    // "year=" sent empty, as older links do, means every year.
    if (initial.has("year") && !initial.getAll("year").some(function (v) { return v !== ""; })) form.elements.year.value = "alle";
    // A day or a period names its own dates: the current year the form starts on would hide them.
    if (!initial.has("year") && ["datum", "von", "bis"].some(function (name) { return initial.get(name); })) form.elements.year.value = "alle";
    FILTERS.forEach(function (name) {
      var field = form.elements[name];
      var values = initial.getAll(name).filter(function (v) { return v !== ""; });
      if (!field || !values.length) return;
      if (field.type === "checkbox") { field.checked = values[0] === "1"; return; }
      var value = REPEATED[name] ? values.join(",") : values[0];
      if (field.tagName === "SELECT" && !Array.prototype.some.call(field.options, function (o) { return o.value === value; })) {
        var label = name === "month" ? values.map(function (m) { return api.MONTH_NAMES[Number(m) - 1] || m; }).join(", ") : values.join(", ");
        field.add(new Option(label, value));
      }
      field.value = value;
    });
  }

  // Filters without a field of their own (one day, a subcategory from a chart) show as chips
  // that can be taken off.
  var EXTRA_LABELS = { datum: "Tag", kategorie2: "Unterkategorie" };
  function showExtraFilters() {
    var box = document.getElementById("grid-extra");
    box.innerHTML = "";
    Object.keys(EXTRA_LABELS).forEach(function (name) {
      var value = form.elements[name].value;
      if (!value) return;
      var chip = document.createElement("span");
      chip.className = "badge rounded-pill text-bg-light border d-inline-flex align-items-center gap-1";
      chip.textContent = EXTRA_LABELS[name] + ": " + (name === "datum" ? germanDate(value) : value);
      var remove = document.createElement("button");
      remove.type = "button";
      remove.className = "btn-close btn-close-sm";
      remove.setAttribute("aria-label", "Filter „" + EXTRA_LABELS[name] + "“ entfernen");
      remove.addEventListener("click", function () { form.elements[name].value = ""; reload(); });
      chip.appendChild(remove);
      box.appendChild(chip);
    });
  }

  // The filters a phone folds away; the button says when one of them is set.
  var moreButton = document.getElementById("grid-more");
  var SECONDARY = ["von", "bis", "betrag_min", "betrag_max", "geschaeftlich"];
  function secondaryActive() {
    return SECONDARY.some(function (name) { var f = form.elements[name]; return f.type === "checkbox" ? f.checked : f.value !== ""; });
  }
  function showMore(open) {
    form.classList.toggle("more-open", open);
    moreButton.setAttribute("aria-expanded", open ? "true" : "false");
    moreButton.textContent = (open ? "Weniger Filter" : "Weitere Filter") + (secondaryActive() ? " (aktiv)" : "");
  }
  moreButton.addEventListener("click", function () { showMore(!form.classList.contains("more-open")); });
  form.addEventListener("input", function () { showMore(form.classList.contains("more-open")); });

  // ---- the table -------------------------------------------------------------------------------

  var editable = function () { return canWrite; };
  // ISO dates sort as plain texts. The table's own text sorter compares with the locale's rules,
  // lower-casing both sides every time: a fifth of a second and more for 50,000 bookings.
  function isoDateOrder(a, b) {
    if (!a) return !b ? 0 : -1;
    if (!b) return 1;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  // The amount is typed as people write it; the server reads it (a sign chooses the side).
  function amountEditor(cell, onRendered, success, cancel) {
    var input = document.createElement("input");
    input.type = "text";
    input.inputMode = "decimal";
    input.className = "grid-editor";
    input.setAttribute("aria-label", "Betrag");
    input.value = typedAmount(cell.getValue());
    onRendered(function () { input.focus(); input.select(); });
    var done = false;
    function finish(take) {
      if (done) return;
      done = true;
      if (take && input.value.trim() !== typedAmount(cell.getValue())) success(input.value.trim()); else cancel();
    }
    input.addEventListener("keydown", function (event) {
      if (event.key === "Enter") { event.preventDefault(); finish(true); }
      if (event.key === "Escape") { event.preventDefault(); finish(false); }
    });
    input.addEventListener("blur", function () { finish(true); });
    return input;
  }
  function clamped(cell) {
    var text = cell.getValue() || "";
    return '<div class="cell-clamp">' + escapeHtml(text) + "</div>";
  }

  var options = {
    height: "max(360px, calc(100vh - 400px))",
    layout: "fitColumns",
    responsiveLayout: "hide",
    index: "id",
    // Tab reaches the grid once; arrows move, Enter edits (see the key handling below).
    editTriggerEvent: "click",
    keybindings: { navPrev: false, navNext: false },
    // Rows are chosen with their tick box only: a click into a cell edits it.
    selectableRows: canWrite ? "highlight" : false,
    placeholder: "Keine Buchungen für diese Auswahl.",
    columnDefaults: { headerTooltip: true },
    columns: [
      { formatter: "rowSelection", titleFormatter: "rowSelection", hozAlign: "center", headerSort: false, width: 44, visible: canWrite, responsive: 0, field: "auswahl" },
      { title: "Datum", field: "datum", editor: "date", editable: editable, formatter: function (c) { return germanDate(c.getValue()); }, sorter: isoDateOrder, width: 118, responsive: 0 },
      { title: "Beschreibung", field: "beschreibung", editor: "textarea", editable: editable, minWidth: 160, widthGrow: 3, formatter: clamped, responsive: 0,
        tooltip: function (e, c) { return c.getValue() || ""; } },
      { title: "Betrag", field: "betrag", editor: amountEditor, editable: editable, hozAlign: "right", headerHozAlign: "right", formatter: function (c) { return amountHtml(c.getValue()); }, sorter: "number", width: 124, responsive: 0 },
      { title: "Kategorie", field: "kategorie", editor: "list", editable: editable, editorParams: { values: setup.kategorien || [], autocomplete: true, freetext: true, listOnEmpty: true, placeholderLoading: "Sucht …", placeholderEmpty: "Keine passende Kategorie" }, minWidth: 140, responsive: 1 },
      { title: "Unterkategorie", field: "kategorie2", editor: "input", editable: editable, minWidth: 176, responsive: 4 },
      { title: "Konto", field: "konto_name", minWidth: 110, responsive: 2,
        tooltip: function (e, c) { return c.getRow().getData().konto || ""; },
        formatter: function (c) {
          var row = c.getRow().getData();
          var html = escapeHtml(c.getValue() || "");
          if (row.umbuchung) html += ' <span class="badge text-bg-secondary-subtle border border-secondary-subtle text-secondary-emphasis">Umbuchung</span>';
          return html;
        } },
      { title: "Kommentar", field: "kommentar", editor: "input", editable: editable, minWidth: 152, responsive: 3 },
      { title: "Geschäftlich", field: "geschaeftlich", editor: "tickCross", editable: editable, formatter: function (c) { return c.getValue() ? '<i class="bi bi-check-lg" aria-hidden="true"></i><span class="visually-hidden">geschäftlich</span>' : ""; }, hozAlign: "center", width: 152, responsive: 5 },
      { title: "Aktionen", field: "beleg_pfad", headerSort: false, width: 104, hozAlign: "center", responsive: 0,
        formatter: function (c) {
          var row = c.getRow().getData();
          var html = '<a href="/edit/' + row.id + '" data-edit="' + row.id + '" tabindex="-1" title="Bearbeiten" aria-label="Bearbeiten: ' + escapeHtml(describe(row)) + '"><i class="bi bi-pencil" aria-hidden="true"></i></a>';
          if (row.beleg_pfad) html = '<a href="/beleg/' + row.id + '" tabindex="-1" title="Beleg herunterladen" aria-label="Beleg herunterladen: ' + escapeHtml(describe(row)) + '"><i class="bi bi-paperclip" aria-hidden="true"></i></a> ' + html;
          return html;
        } },
    ],
    rowFormatter: function (row) { labelRow(row); },
    locale: "de",
    langs: { de: { pagination: { page_size: "Zeilen", page_title: "Seite anzeigen", first: "«", first_title: "Erste Seite", last: "»", last_title: "Letzte Seite", prev: "‹", prev_title: "Vorige Seite", next: "›", next_title: "Nächste Seite", all: "Alle", counter: { showing: "", of: "von", rows: "Buchungen", pages: "Seiten" } }, data: { loading: "lädt …", error: "Fehler" }, headerFilters: { default: "filtern …" } } },
  };

  // Each editor is named after its column.
  options.columns.forEach(function (column) {
    if (!column.editor || typeof column.editor === "function") return;
    column.editorParams = Object.assign({}, column.editorParams, { elementAttributes: { "aria-label": column.title } });
  });

  document.getElementById("grid-pager-nav").hidden = !paged;
  if (paged) {
    Object.assign(options, {
      pagination: true,
      paginationMode: "remote",
      sortMode: "remote",
      paginationSize: PAGE_SIZE,
      paginationSizeSelector: [25, 50, 100, 200, 500],
      paginationButtonCount: 5,
      // The pager stands outside the grid: only rows belong inside an element of role grid.
      paginationElement: document.getElementById("grid-pager"),
      paginationInitialPage: 1,
      initialSort: [{ column: order.field, dir: order.dir }],
      ajaxURL: "/api/buchungen",
      ajaxRequestFunc: function (url, config, params) {
        var address = pageUrl(params);
        var early = firstPage;
        firstPage = null;
        return early && early.address === address ? early.answer : api.get(address);
      },
      ajaxResponse: function (url, params, answer) {
        showTotals(answer.gesamt, answer.summe);
        document.getElementById("grid-pager-count").textContent = "Seite " + answer.seite + " von " + answer.seiten;
        return { last_page: answer.seiten, data: answer.zeilen };
      },
    });
  } else {
    options.initialSort = [{ column: order.field, dir: order.dir }];
  }

  // The page the server is asked for: the table's page, size and order with the form's filters.
  function pageUrl(params) {
    var sort = (params.sort && params.sort[0]) || { field: order.field, dir: order.dir };
    order = { field: sort.field, dir: sort.dir };
    remember();
    return pagedAddress(params.page || 1, params.size || PAGE_SIZE);
  }
  function pagedAddress(page, size) {
    var params = new URLSearchParams(query());
    params.set("seite", page);
    params.set("pro_seite", size);
    params.set("sort", order.field);
    params.set("richtung", order.dir);
    return "/api/buchungen?" + params.toString();
  }

  // German names for the row's controls (the table's own tick boxes say "Select Row"), and one
  // tab stop for the whole grid (the focused cell).
  function labelRow(row) {
    var element = row.getElement();
    var box = element.querySelector("input[type=checkbox]");
    if (box) {
      box.setAttribute("aria-label", "Auswählen: " + describe(row.getData()));
      box.tabIndex = -1;
    }
    element.querySelectorAll(".tabulator-cell").forEach(function (cell) { cell.tabIndex = cell === focusedCell ? 0 : -1; });
    if (Number(row.getData().id) === shownId) element.classList.add("row-shown");
  }

  var table = null;
  function build(initialPage) {
    if (paged) options.paginationInitialPage = initialPage || 1;
    table = new Tabulator(holder, options);
    table.on("tableBuilt", function () {
      var all = holder.querySelector(".tabulator-header input[type=checkbox]");
      if (all) all.setAttribute("aria-label", paged ? "Alle Buchungen dieser Seite auswählen" : "Alle Buchungen auswählen");
      // The scroll area is reached through its cells; as a tab stop of its own it would sit
      // inside the grid as a control that is no row.
      var scroller = holder.querySelector(".tabulator-tableholder");
      if (scroller) scroller.removeAttribute("tabindex");
      if (!paged) load();
    });
    table.on("cellEdited", saveCell);
    table.on("rowSelectionChanged", refreshBulk);
    table.on("dataSorted", function (sorters) {
      if (!paged && sorters[0]) { order = { field: sorters[0].field, dir: sorters[0].dir }; remember(); }
      showOrder();
      // The event comes before the table holds its rows in the new order.
      setTimeout(renderCards, 0);
    });
    table.on("dataProcessed", function () {
      showOrder();
      refreshBulk();
      // Once the rows stand in their order (the sort follows this event).
      setTimeout(function () {
        renderCards();
        bringShownIntoView();
      }, 0);
    });
  }

  // After coming back from the edit page the booking is shown and marked; it is brought into view
  // once.
  var broughtIntoView = false;
  function bringShownIntoView() {
    if (!shownId || broughtIntoView) return;
    var id = shownId;
    var row = table.getRow(id);
    if (!row) return;
    broughtIntoView = true;
    if (!phone.matches) return void table.scrollToRow(row, "center", false).catch(function () {});
    var card = cardList.querySelector('[data-id="' + id + '"]');
    if (card) card.scrollIntoView({ block: "center", behavior: "instant" });
  }

  function showTotals(count, sum) {
    document.getElementById("grid-count").textContent = plural(count, "Buchung", "Buchungen");
    var total = document.getElementById("grid-sum");
    total.innerHTML = "Summe: " + amountHtml(sum);
  }

  function load() {
    clearError();
    showExtraFilters();
    remember();
    // A large list stays on its page (after a bulk action, a rule applied).
    if (paged) {
      table.setPage(table.getPage() || 1);
      return;
    }
    document.getElementById("grid-count").textContent = "lädt …";
    api.get("/api/buchungen?" + query())
      .then(function (rows) {
        table.setData(rows);
        showTotals(rows.length, rows.reduce(function (sum, row) { return sum + cents(row.betrag); }, 0) / 100);
      })
      .catch(function () { showError("Buchungen konnten nicht geladen werden."); });
  }
  function reload() {
    shownId = null;
    if (!paged) return load();
    clearError();
    showExtraFilters();
    table.setPage(1);
  }

  // ---- edits -----------------------------------------------------------------------------------

  // A refused edit goes back to the old value; the reason shows above the table.
  var restoring = false;
  function saveCell(cell) {
    if (restoring) return;
    var row = cell.getRow().getData();
    var field = cell.getField();
    var value = cell.getValue();
    if (field === "geschaeftlich") value = !!value;
    var element = cell.getElement();
    element.classList.remove("cell-refused");
    send("PATCH", "/api/buchungen/" + row.id, { field: field, value: value })
      .then(function (data) {
        clearError();
        if (data && data.regelvorschlag) offerRule(data.regelvorschlag);
        if (field === "betrag") {
          var signed = Number(data.betrag);
          cell.getRow().update({ betrag: signed, soll: signed < 0 ? -signed : 0, haben: signed > 0 ? signed : 0 });
          if (!paged) showTotals(table.getDataCount(), table.getData().reduce(function (sum, r) { return sum + cents(r.betrag); }, 0) / 100);
          refreshBulk();
        }
        renderCards();
      })
      .catch(function (failure) {
        restoring = true;
        cell.restoreOldValue();
        restoring = false;
        element.classList.add("cell-refused");
        showError("Nicht gespeichert (" + describe(row) + "): " + failure.message);
      });
  }

  // A correction that completes a rule suggestion offers the rule above the table.
  function offerRule(suggestion) {
    var old = document.querySelector("[data-rule-suggestion='" + suggestion.id + "']");
    if (old) old.remove();
    var notice = document.createElement("div");
    notice.className = "alert alert-info py-2 small d-flex flex-wrap align-items-center gap-2";
    notice.setAttribute("role", "status");
    notice.setAttribute("data-rule-suggestion", suggestion.id);
    var text = document.createElement("span");
    text.className = "me-auto";
    text.textContent = suggestion.hinweis;
    notice.appendChild(text);
    [["annehmen", "btn-primary", "Regel anlegen und anwenden"], ["verwerfen", "btn-outline-secondary", "Nicht vorschlagen"]].forEach(function (choice) {
      var button = document.createElement("button");
      button.type = "button";
      button.className = "btn btn-sm " + choice[1];
      button.setAttribute("data-suggestion-action", choice[0]);
      button.textContent = choice[2];
      notice.appendChild(button);
    });
    message.parentNode.insertBefore(notice, message);
  }

  // A rule taken from a suggestion changed other bookings: the table shows them anew.
  document.addEventListener("zentavo:rule-applied", function () { load(); });

  // The edit page is asked with the list's address, so that saving or cancelling comes back here.
  document.addEventListener("click", function (event) {
    var link = event.target.closest && event.target.closest("a[data-edit]");
    if (link) link.href = editHref(link.getAttribute("data-edit"));
  }, true);

  // The order can be chosen without the column heads too (by keyboard, and on a phone, where the
  // cards have none).
  var sortChoice = document.getElementById("g-sort");
  function showOrder() {
    var value = order.field + ":" + order.dir;
    if (!Array.prototype.some.call(sortChoice.options, function (o) { return o.value === value; })) {
      var column = table && table.getColumn(order.field);
      var title = column ? column.getDefinition().title : order.field;
      sortChoice.add(new Option(title + (order.dir === "asc" ? ", aufsteigend" : ", absteigend"), value));
    }
    sortChoice.value = value;
  }
  sortChoice.addEventListener("change", function (event) {
    event.stopPropagation();
    var parts = sortChoice.value.split(":");
    order = { field: parts[0], dir: parts[1] };
    table.setSort([{ column: order.field, dir: order.dir }]);
    remember();
  });
  sortChoice.addEventListener("input", function (event) { event.stopPropagation(); });

  var timer = null;
  form.addEventListener("input", function () { clearTimeout(timer); timer = setTimeout(reload, 300); });
  form.addEventListener("submit", function (event) { event.preventDefault(); reload(); });

  // ---- keyboard --------------------------------------------------------------------------------

  // One cell holds the grid's tab stop; arrows move it, Enter edits (or follows the cell's link,
  // or ticks the row), Escape leaves an editor with the old value (the editors do that).
  var focusedCell = null;
  function rowOf(element) {
    var rowElement = element.closest(".tabulator-row");
    if (!rowElement) return null;
    var found = null;
    table.getRows("visible").some(function (row) { if (row.getElement() === rowElement) { found = row; return true; } return false; });
    return found;
  }
  function focusCell(element) {
    if (!element) return;
    if (focusedCell && focusedCell !== element) focusedCell.tabIndex = -1;
    focusedCell = element;
    element.tabIndex = 0;
    element.focus();
  }
  function visibleCells(rowElement) {
    return Array.prototype.filter.call(rowElement.querySelectorAll(".tabulator-cell"), function (cell) { return cell.offsetParent !== null; });
  }
  holder.addEventListener("keydown", function (event) {
    var cellElement = event.target.classList && event.target.classList.contains("tabulator-cell") ? event.target : null;
    if (!cellElement) return;
    var rowElement = cellElement.closest(".tabulator-row");
    var cells = visibleCells(rowElement);
    var index = cells.indexOf(cellElement);
    var field = cellElement.getAttribute("tabulator-field");
    if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
      event.preventDefault();
      focusCell(cells[Math.max(0, Math.min(cells.length - 1, index + (event.key === "ArrowLeft" ? -1 : 1)))]);
    } else if (event.key === "ArrowUp" || event.key === "ArrowDown") {
      event.preventDefault();
      var row = rowOf(cellElement);
      var next = row && (event.key === "ArrowUp" ? row.getPrevRow() : row.getNextRow());
      if (!next) return;
      table.scrollToRow(next, "nearest", false).catch(function () {}).then(function () {
        var target = next.getElement().querySelector('.tabulator-cell[tabulator-field="' + field + '"]');
        focusCell(target);
      });
    } else if (event.key === "Home" || event.key === "End") {
      event.preventDefault();
      focusCell(cells[event.key === "Home" ? 0 : cells.length - 1]);
    } else if (event.key === "Enter" || event.key === " ") {
      var box = cellElement.querySelector("input[type=checkbox]");
      var link = cellElement.querySelector("a[data-edit]");
      if (box) { event.preventDefault(); box.click(); return; }
      if (link && event.key === "Enter") { event.preventDefault(); link.click(); return; }
      if (event.key !== "Enter") return;
      var current = rowOf(cellElement);
      var cell = current && current.getCell(field);
      if (cell && canWrite && cell.getColumn().getDefinition().editor) { event.preventDefault(); cell.edit(true); }
    }
  });
  holder.addEventListener("focusin", function (event) {
    if (event.target.classList && event.target.classList.contains("tabulator-cell")) {
      if (focusedCell && focusedCell !== event.target) focusedCell.tabIndex = -1;
      focusedCell = event.target;
      focusedCell.tabIndex = 0;
    }
  });
  // The grid is reached with Tab at its first cell (or the one focused before).
  function keepTabStop() {
    if (focusedCell && holder.contains(focusedCell)) return;
    var first = holder.querySelector(".tabulator-row .tabulator-cell");
    if (first) { first.tabIndex = 0; focusedCell = first; }
  }

  // ---- phone cards -----------------------------------------------------------------------------

  var cardLimit = 50;
  function shownRows() {
    var rows = table.getRows("active");
    if (paged) return rows;
    // The booking come back to from the edit page is among the cards shown.
    var index = shownId ? rows.findIndex(function (row) { return Number(row.getData().id) === shownId; }) : -1;
    if (index >= cardLimit) cardLimit = Math.ceil((index + 1) / 50) * 50;
    return rows.slice(0, cardLimit);
  }
  function renderCards() {
    keepTabStop();
    if (!phone.matches) { cardList.innerHTML = ""; moreCards.hidden = true; return; }
    var rows = shownRows();
    cardList.innerHTML = "";
    rows.forEach(function (row) {
      var data = row.getData();
      var card = document.createElement("div");
      card.className = "booking-card" + (Number(data.id) === shownId ? " row-shown" : "");
      card.setAttribute("role", "listitem");
      card.setAttribute("data-id", data.id);
      var meta = [data.kategorie || "ohne Kategorie", data.kategorie2, data.konto_name].filter(Boolean).map(escapeHtml).join(" · ");
      card.innerHTML =
        (canWrite ? '<input type="checkbox" class="form-check-input booking-card-select" aria-label="Auswählen: ' + escapeHtml(describe(data)) + '"' + (row.isSelected() ? " checked" : "") + ">" : "") +
        '<a class="booking-card-main" href="/edit/' + data.id + '" data-edit="' + data.id + '"><span class="visually-hidden">Bearbeiten: </span>' +
        '<span class="booking-card-date">' + germanDate(data.datum) + "</span>" +
        '<span class="booking-card-amount">' + amountHtml(data.betrag) + "</span>" +
        '<span class="booking-card-text">' + escapeHtml(data.beschreibung || "") + "</span>" +
        '<span class="booking-card-meta">' + meta + (data.umbuchung ? ' · <span class="badge text-bg-secondary-subtle text-secondary-emphasis">Umbuchung</span>' : "") + "</span>" +
        "</a>";
      var box = card.querySelector(".booking-card-select");
      if (box) box.addEventListener("change", function () { row.toggleSelect(); });
      cardList.appendChild(card);
    });
    if (!rows.length) cardList.innerHTML = '<p class="text-body-secondary small mb-0">Keine Buchungen für diese Auswahl.</p>';
    moreCards.hidden = paged || table.getDataCount("active") <= rows.length;
  }
  moreCards.addEventListener("click", function () { cardLimit += 50; renderCards(); });
  phone.addEventListener("change", function () { renderCards(); table.redraw(); });

  // ---- selection and bulk actions --------------------------------------------------------------

  var action = document.getElementById("grid-action");
  var apply = document.getElementById("grid-apply");
  var selectedLabel = document.getElementById("grid-selected");
  function refreshBulk() {
    var selected = table ? table.getSelectedData() : [];
    var n = selected.length;
    selectedLabel.textContent = n + " ausgewählt";
    document.getElementById("grid-selected-sum").innerHTML = n ? "Summe der Auswahl: " + amountHtml(selected.reduce(function (sum, row) { return sum + cents(row.betrag); }, 0) / 100) : "";
    apply.disabled = n === 0 || !canWrite;
    document.getElementById("grid-kategorie").hidden = action.value !== "kategorie";
    document.getElementById("grid-kategorie2").hidden = action.value !== "kategorie2";
    cardList.querySelectorAll(".booking-card").forEach(function (card) {
      var box = card.querySelector(".booking-card-select");
      var row = table && table.getRow(card.getAttribute("data-id"));
      if (box && row) box.checked = row.isSelected();
    });
  }
  action.addEventListener("change", refreshBulk);
  apply.addEventListener("click", function () {
    var ids = table.getSelectedData().map(function (row) { return row.id; });
    var body = { ids: ids, action: action.value };
    if (action.value === "kategorie" || action.value === "kategorie2") {
      body = { ids: ids, action: "set_field", field: action.value, value: document.getElementById("grid-" + action.value).value || null };
    }
    if (action.value === "delete" && !window.confirm((ids.length === 1 ? "1 Buchung" : ids.length + " Buchungen") + " wirklich löschen?")) return;
    send("POST", "/api/buchungen/bulk", body)
      .then(function (data) {
        var alert = document.createElement("div");
        alert.className = "alert alert-success py-2 small";
        alert.setAttribute("role", "status");
        alert.textContent = api.count(data.affected, "Buchung", "Buchungen") + " geändert.";
        message.parentNode.insertBefore(alert, message);
        setTimeout(function () { alert.remove(); }, 4000);
        load();
      })
      .catch(function (failure) { showError(failure.message); });
  });

  // A category (with subcategory) and its keyword rule from the selected bookings, with a live
  // count of the bookings without category that the rule would reach.
  var quickForm = document.getElementById("quick-form");
  if (quickForm) {
    // The one rule editor of every screen (rule_editor.js); its first words field is #quick-rule.
    var quickEditor = window.zentavoRuleEditor.mount(document.getElementById("quick-rule-editor"), { firstId: "quick-rule" });
    var ruleGroups = function () { return quickEditor.apiGroups(); };
    var countTimer = null;
    var countLabel = document.getElementById("quick-count");
    var refreshCount = function () {
      var groups = ruleGroups();
      if (!groups.length) { countLabel.textContent = ""; return; }
      api.get("/api/kategorie-match-count", { rule_groups: JSON.stringify(groups) })
        .then(function (data) { countLabel.textContent = api.count(data.count, "Buchung", "Buchungen") + " ohne Kategorie " + (data.count === 1 ? "passt" : "passen") + " zu dieser Regel."; })
        .catch(function () { countLabel.textContent = ""; });
    };
    ["input", "change"].forEach(function (kind) {
      document.getElementById("quick-rule-editor").addEventListener(kind, function () { clearTimeout(countTimer); countTimer = setTimeout(refreshCount, 250); });
    });
    document.getElementById("quick-category").addEventListener("show.bs.modal", function () {
      var n = table.getSelectedRows().length;
      document.getElementById("quick-selected").textContent = n ? api.count(n, "ausgewählte Buchung erhält", "ausgewählte Buchungen erhalten") + " die Kategorie." : "";
      document.getElementById("quick-error").hidden = true;
    });
    quickForm.addEventListener("submit", function (event) {
      event.preventDefault();
      var body = {
        name: document.getElementById("quick-name").value,
        unterkategorie: document.getElementById("quick-sub").value,
        rule_groups: ruleGroups(),
        buchung_ids: table.getSelectedData().map(function (row) { return row.id; }),
        apply_to_all: document.getElementById("quick-all").checked,
      };
      send("POST", "/api/kategorie", body)
        .then(function (data) {
          bootstrap.Modal.getOrCreateInstance(document.getElementById("quick-category")).hide();
          var alert = document.createElement("div");
          alert.className = "alert alert-success py-2 small";
          alert.setAttribute("role", "status");
          alert.textContent = "Kategorie „" + body.name + "“ angelegt; " + api.count(data.all_mapped, "weitere Buchung", "weitere Buchungen") + " zugeordnet.";
          message.parentNode.insertBefore(alert, message);
          setTimeout(function () { alert.remove(); }, 6000);
          load();
        })
        .catch(function (failure) {
          var box = document.getElementById("quick-error");
          box.textContent = failure.message;
          box.hidden = false;
        });
    });
  }

  // ---- start -----------------------------------------------------------------------------------

  takeAddress();
  showMore(secondaryActive());
  showExtraFilters();
  refreshBulk();
  remember();
  // Coming back to a large list: the server names the page that holds the edited booking.
  // A large list asks for its first page at once, while the table is being made; coming back
  // from the edit page, the server names the page that holds the edited booking.
  var firstPage = null;
  if (paged) {
    var early = api.get(pagedAddress(1, PAGE_SIZE) + (shownId ? "&zeige=" + shownId : ""));
    early.catch(function () {});
    if (shownId) {
      early
        .then(function (answer) {
          firstPage = { address: pagedAddress(answer.seite, PAGE_SIZE), answer: early };
          build(answer.seite);
        })
        .catch(function () { build(1); });
    } else {
      firstPage = { address: pagedAddress(1, PAGE_SIZE), answer: early };
      build(1);
    }
  } else {
    build(1);
  }
})();
