// The import wizard: preview a table, assign its columns, then import it or compare it with the
// stored bookings. The server keeps nothing but the preview file between the steps.
(function () {
  "use strict";

  var SKIP = "__none__";
  var UPDATE_BATCH = 2000;  // requests stay well below the server's body limit
  var byId = function (id) { return document.getElementById(id); };
  var dbFields = JSON.parse(byId("wizard-db-fields").textContent);
  var updateFields = JSON.parse(byId("wizard-update-fields-data").textContent);
  var state = { preview: null, layouts: [], diff: null, fileName: "" };

  function show(element, visible) { element.classList.toggle("d-none", !visible); }

  function request(method, url, body) {
    return window.zentavoApi.request(method, url, body, function (status) { return "Die Anfrage ist fehlgeschlagen (" + status + ")."; });
  }

  function fail(target) {
    return function (error) {
      target.textContent = error.message;
      show(target, true);
    };
  }

  function mode() { return document.querySelector("input[name=wizard_mode]:checked").value; }

  // ---- preview and mapping ----------------------------------------------------------------

  function fieldSelect(column, index) {
    var select = document.createElement("select");
    select.className = "form-select form-select-sm wizard-field";
    select.dataset.column = column;
    select.setAttribute("aria-label", "Feld für Spalte " + (column || index + 1));
    var none = document.createElement("option");
    none.value = SKIP;
    none.textContent = "— ignorieren —";
    select.appendChild(none);
    dbFields.forEach(function (field) {
      var option = document.createElement("option");
      option.value = field.id;
      option.textContent = field.label + (field.required ? " *" : "");
      if (field.hint) option.title = field.hint;
      select.appendChild(option);
    });
    select.addEventListener("change", function () {
      // A field has one column: choosing it here frees it elsewhere.
      if (select.value === SKIP) return;
      document.querySelectorAll("select.wizard-field").forEach(function (other) {
        if (other !== select && other.value === select.value) other.value = SKIP;
      });
    });
    return select;
  }

  function renderTable(preview) {
    var table = byId("wizard-preview-table");
    var head = table.tHead;
    var body = table.tBodies[0];
    head.innerHTML = "";
    body.innerHTML = "";
    var names = document.createElement("tr");
    var selects = document.createElement("tr");
    selects.className = "wizard-mapping-row";
    preview.columns.forEach(function (column, index) {
      var th = document.createElement("th");
      th.scope = "col";
      th.textContent = column;
      names.appendChild(th);
      var cell = document.createElement("th");
      cell.appendChild(fieldSelect(column, index));
      selects.appendChild(cell);
    });
    head.appendChild(selects);
    head.appendChild(names);
    preview.sample_rows.forEach(function (row) {
      var tr = document.createElement("tr");
      preview.columns.forEach(function (_, index) {
        var td = document.createElement("td");
        td.textContent = row[index] === undefined ? "" : row[index];
        tr.appendChild(td);
      });
      body.appendChild(tr);
    });
  }

  function applyMapping(mapping) {
    document.querySelectorAll("select.wizard-field").forEach(function (select) { select.value = SKIP; });
    Object.keys(mapping || {}).forEach(function (field) {
      var column = mapping[field];
      if (!column || column === SKIP) return;
      document.querySelectorAll("select.wizard-field").forEach(function (select) {
        if (select.dataset.column === column) select.value = field;
      });
    });
  }

  function currentMapping() {
    var mapping = {};
    document.querySelectorAll("select.wizard-field").forEach(function (select) {
      if (select.value !== SKIP) mapping[select.value] = select.dataset.column;
    });
    return mapping;
  }

  function setOption(select, value) {
    if (value === null || value === undefined) return;
    var known = Array.prototype.some.call(select.options, function (option) { return option.value === value; });
    if (!known) {
      var option = document.createElement("option");
      option.value = value;
      option.textContent = value === "\t" ? "Tabulator" : value;
      select.appendChild(option);
    }
    select.value = value;
  }

  function applyLayout(layout) {
    var info = state.preview.sniff_info;
    if (info.file_type === "csv") {
      setOption(byId("wizard-delimiter"), layout.delimiter || info.delimiter);
      setOption(byId("wizard-encoding"), layout.encoding || info.encoding);
      // "auto": the header line this file's preview found.
      byId("wizard-skip").value = layout.skip_rows === "auto" || layout.skip_rows === undefined ? info.skip_rows : layout.skip_rows;
    }
    applyMapping(layout.mapping);
  }

  function showPreview(preview) {
    state.preview = preview;
    state.layouts = preview.layouts;
    var info = preview.sniff_info;
    var parts = ["Erkanntes Format: " + preview.detected_format, "Dateityp: " + info.file_type.toUpperCase()];
    if (info.file_type === "csv") {
      parts.push("Kodierung: " + info.encoding);
      parts.push("Trennzeichen: " + (info.delimiter === "\t" ? "Tabulator" : info.delimiter));
      parts.push("Kopfzeile nach " + info.skip_rows + " Zeilen");
    }
    byId("wizard-detected").textContent = parts.join(" · ");
    ["wizard-delimiter", "wizard-encoding", "wizard-skip"].forEach(function (id) { byId(id).disabled = info.file_type !== "csv"; });
    setOption(byId("wizard-delimiter"), info.delimiter || ";");
    setOption(byId("wizard-encoding"), info.encoding || "utf-8-sig");
    byId("wizard-skip").value = info.skip_rows;
    renderTable(preview);
    applyMapping(preview.suggested_mapping);
    renderLayouts(preview.layouts);
    show(byId("wizard-mapping"), true);
    show(byId("wizard-execute"), mode() === "import");
    show(byId("wizard-update"), mode() === "update");
    show(byId("wizard-restart"), true);
  }

  function readingOptions() {
    var info = state.preview.sniff_info;
    var options = { tmp_file: state.preview.tmp_file, datei: state.fileName, mapping: currentMapping(), konto_fixed: byId("wizard-konto").value.trim() };
    if (info.file_type === "csv") {
      options.delimiter = byId("wizard-delimiter").value;
      options.encoding = byId("wizard-encoding").value;
      options.skip_rows = byId("wizard-skip").value === "" ? 0 : Number(byId("wizard-skip").value);
    } else {
      options.skip_rows = 0;
    }
    return options;
  }

  function resetResults() {
    ["wizard-error", "wizard-import-result", "wizard-update-result", "wizard-diff"].forEach(function (id) { show(byId(id), false); });
  }

  byId("wizard-upload-form").addEventListener("submit", function (event) {
    event.preventDefault();
    resetResults();
    var input = byId("wizard-file");
    if (!input.files.length) return;
    var form = new FormData();
    form.append("csv_file", input.files[0]);
    state.fileName = input.files[0].name;
    request("POST", "/upload/preview", form).then(showPreview).catch(fail(byId("wizard-error")));
  });

  document.querySelectorAll("input[name=wizard_mode]").forEach(function (radio) {
    radio.addEventListener("change", function () {
      if (!state.preview) return;
      show(byId("wizard-execute"), mode() === "import");
      show(byId("wizard-update"), mode() === "update");
    });
  });

  byId("wizard-apply-layout").addEventListener("click", function () {
    var id = byId("wizard-layout").value;
    var layout = state.layouts.filter(function (l) { return l.id === id; })[0];
    if (layout) applyLayout(layout);
    else if (state.preview) applyMapping(state.preview.suggested_mapping);
  });

  byId("wizard-restart").addEventListener("click", function () {
    var done = function () { window.location.assign("/upload/wizard"); };
    if (!state.preview) return done();
    request("DELETE", "/upload/preview/" + encodeURIComponent(state.preview.tmp_file)).then(done, done);
  });

  // ---- import -----------------------------------------------------------------------------

  byId("wizard-run-import").addEventListener("click", function () {
    resetResults();
    var body = readingOptions();
    body.save_layout = byId("wizard-save-layout").checked;
    body.layout_name = byId("wizard-layout-name").value.trim();
    request("POST", "/upload/execute", body).then(function (answer) {
      var result = byId("wizard-import-result");
      var text = answer.imported + " importiert, " + answer.skipped + " übersprungen (Duplikate), " + answer.errors + " Fehler – " +
        answer.total_parsed + " Zeilen gelesen.";
      if (answer.layout_saved) text += " Layout „" + answer.layout_saved.name + "“ gespeichert.";
      result.textContent = text;
      show(result, true);
      byId("wizard-run-import").disabled = true;
      loadLayouts();
    }).catch(fail(byId("wizard-error")));
  });

  // ---- update mode ------------------------------------------------------------------------

  updateFields.forEach(function (field) {
    var wrap = document.createElement("div");
    wrap.className = "form-check";
    var box = document.createElement("input");
    box.className = "form-check-input wizard-update-field";
    box.type = "checkbox";
    box.id = "update-field-" + field.field;
    box.value = field.field;
    box.checked = !field.risky && (field.field === "kategorie" || field.field === "kategorie2");
    var label = document.createElement("label");
    label.className = "form-check-label";
    label.htmlFor = box.id;
    label.textContent = field.label;
    if (field.risky) {
      var badge = document.createElement("span");
      badge.className = "badge text-bg-warning ms-1";
      badge.textContent = "riskant";
      label.appendChild(badge);
    }
    wrap.appendChild(box);
    wrap.appendChild(label);
    byId("wizard-update-fields").appendChild(wrap);
  });

  function euro(value) { return window.zentavoApi.amount(value) + " €"; }

  function renderDiff(answer) {
    state.diff = answer;
    byId("wizard-diff-summary").textContent = answer.matched.length + " Buchungen mit Änderungen, " + answer.no_change + " ohne Änderung, " +
      answer.unmatched.length + " Zeilen ohne passende Buchung (von " + answer.total_parsed + ").";
    var body = byId("wizard-diff-table").tBodies[0];
    body.innerHTML = "";
    answer.matched.forEach(function (booking, index) {
      var tr = document.createElement("tr");
      var accept = document.createElement("td");
      var box = document.createElement("input");
      box.type = "checkbox";
      box.className = "form-check-input wizard-accept";
      box.dataset.index = index;
      box.checked = true;
      box.setAttribute("aria-label", "Änderung übernehmen: " + booking.beschreibung);
      accept.appendChild(box);
      var what = document.createElement("td");
      what.textContent = booking.datum + " · " + booking.beschreibung + " · " + euro(booking.betrag);
      var changes = document.createElement("td");
      booking.changes.forEach(function (change) {
        var line = document.createElement("div");
        line.className = "wizard-change";
        var label = document.createElement("span");
        label.className = "fw-semibold me-1";
        label.textContent = change.label + ": ";
        var old = document.createElement("del");
        old.className = "text-body-secondary";
        old.textContent = change.old || "(leer)";
        var arrow = document.createTextNode(" → ");
        var neu = document.createElement("ins");
        neu.textContent = change.new;
        line.appendChild(label);
        line.appendChild(old);
        line.appendChild(arrow);
        line.appendChild(neu);
        changes.appendChild(line);
      });
      tr.appendChild(accept);
      tr.appendChild(what);
      tr.appendChild(changes);
      body.appendChild(tr);
    });
    byId("wizard-apply-updates").disabled = answer.matched.length === 0;
    show(byId("wizard-diff"), true);
  }

  byId("wizard-run-diff").addEventListener("click", function () {
    resetResults();
    var body = readingOptions();
    body.update_fields = Array.prototype.filter.call(document.querySelectorAll(".wizard-update-field"), function (box) { return box.checked; })
      .map(function (box) { return box.value; });
    body.match_by = byId("wizard-match-by").value;
    request("POST", "/upload/diff", body).then(renderDiff).catch(fail(byId("wizard-error")));
  });

  function setAll(checked) { document.querySelectorAll(".wizard-accept").forEach(function (box) { box.checked = checked; }); }
  byId("wizard-accept-all").addEventListener("click", function () { setAll(true); });
  byId("wizard-accept-none").addEventListener("click", function () { setAll(false); });

  byId("wizard-apply-updates").addEventListener("click", function () {
    var updates = [];
    document.querySelectorAll(".wizard-accept").forEach(function (box) {
      if (!box.checked) return;
      var booking = state.diff.matched[Number(box.dataset.index)];
      var fields = {};
      booking.changes.forEach(function (change) { fields[change.field] = change.new; });
      updates.push({ buchung_id: booking.buchung_id, fields: fields });
    });
    if (!updates.length) return fail(byId("wizard-error"))(new Error("Keine Änderung ausgewählt."));
    var totals = { updated: 0, errors: 0, importId: null };
    var batches = [];
    for (var i = 0; i < updates.length; i += UPDATE_BATCH) batches.push(updates.slice(i, i + UPDATE_BATCH));
    batches.reduce(function (chain, batch) {
      return chain.then(function () {
        var body = { updates: batch, datei: state.fileName, tmp_file: state.preview.tmp_file, import_id: totals.importId };
        return request("POST", "/upload/update", body).then(function (answer) {
          totals.importId = answer.import_id;  // the later parts join the first part's batch
          totals.updated += answer.updated;
          totals.errors += answer.errors;
        });
      });
    }, Promise.resolve()).then(function () {
      var result = byId("wizard-update-result");
      result.textContent = totals.updated + " Buchungen aktualisiert, " + totals.errors + " Fehler.";
      show(result, true);
      show(byId("wizard-diff"), false);
    }).catch(fail(byId("wizard-error")));
  });

  // ---- layouts ----------------------------------------------------------------------------

  function renderLayouts(layouts) {
    state.layouts = layouts;
    var select = byId("wizard-layout");
    var chosen = select.value;
    select.innerHTML = "";
    var first = document.createElement("option");
    first.value = "";
    first.textContent = "— Vorschlag —";
    select.appendChild(first);
    var list = byId("wizard-layout-list");
    list.innerHTML = "";
    layouts.forEach(function (layout) {
      var option = document.createElement("option");
      option.value = layout.id;
      option.textContent = layout.name + (layout.builtin ? " (eingebaut)" : "");
      select.appendChild(option);

      var item = document.createElement("li");
      item.className = "list-group-item d-flex align-items-center gap-2 px-0";
      item.dataset.layoutId = layout.id;
      var name = document.createElement("span");
      name.className = "me-auto text-truncate";
      name.textContent = layout.name;
      if (layout.builtin) {
        var badge = document.createElement("span");
        badge.className = "badge text-bg-light ms-1";
        badge.textContent = "eingebaut";
        name.appendChild(badge);
      }
      var exportLink = document.createElement("a");
      exportLink.className = "btn btn-sm btn-outline-secondary";
      exportLink.href = "/upload/layouts/" + encodeURIComponent(layout.id) + "/export";
      exportLink.title = "Exportieren";
      exportLink.setAttribute("aria-label", "Layout " + layout.name + " exportieren");
      exportLink.innerHTML = '<i class="bi bi-download"></i>';
      item.appendChild(name);
      item.appendChild(exportLink);
      if (!layout.builtin) {
        var remove = document.createElement("button");
        remove.type = "button";
        remove.className = "btn btn-sm btn-outline-danger wizard-delete-layout";
        remove.title = "Löschen";
        remove.setAttribute("aria-label", "Layout " + layout.name + " löschen");
        remove.innerHTML = '<i class="bi bi-trash"></i>';
        remove.addEventListener("click", function () {
          if (!window.confirm("Layout „" + layout.name + "“ löschen?")) return;
          request("DELETE", "/upload/layouts/" + encodeURIComponent(layout.id)).then(loadLayouts).catch(fail(byId("wizard-layout-error")));
        });
        item.appendChild(remove);
      }
      list.appendChild(item);
    });
    if (layouts.some(function (l) { return l.id === chosen; })) select.value = chosen;
  }

  function loadLayouts() {
    return request("GET", "/upload/layouts").then(function (answer) { renderLayouts(answer.layouts); }).catch(fail(byId("wizard-layout-error")));
  }

  byId("wizard-layout-import-form").addEventListener("submit", function (event) {
    event.preventDefault();
    show(byId("wizard-layout-error"), false);
    var input = byId("wizard-layout-file");
    if (!input.files.length) return fail(byId("wizard-layout-error"))(new Error("Bitte eine Layout-Datei (JSON) auswählen."));
    var form = new FormData();
    form.append("layout_file", input.files[0]);
    request("POST", "/upload/layouts/import_file", form).then(function () {
      input.value = "";
      return loadLayouts();
    }).catch(fail(byId("wizard-layout-error")));
  });

  // A page shown again must not carry the last run's choices (browsers restore form fields).
  byId("wizard-upload-form").reset();
  byId("wizard-save-layout").checked = false;
  byId("wizard-layout-name").value = "";
  byId("wizard-konto").value = "";
  loadLayouts();
})();
