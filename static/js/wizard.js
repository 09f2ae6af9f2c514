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

  // ---- reading controls -------------------------------------------------------------------

  var datePatterns = JSON.parse(byId("wizard-date-patterns").textContent);
  var OWN_PATTERN = "eigen";
  (function () {
    var select = byId("wizard-date-format");
    datePatterns.forEach(function (pattern) {
      var option = document.createElement("option");
      option.value = pattern;
      option.textContent = pattern;
      select.appendChild(option);
    });
    var own = document.createElement("option");
    own.value = OWN_PATTERN;
    own.textContent = "eigenes Muster …";
    select.appendChild(own);
  })();

  function dateFormat() {
    var chosen = byId("wizard-date-format").value;
    return chosen === OWN_PATTERN ? byId("wizard-date-pattern").value.trim() || "auto" : chosen;
  }

  // The reading as the controls set it; "auto" leaves a choice to the look into the file.
  function readingControls() {
    var skip = byId("wizard-skip").value.trim();
    return {
      delimiter: byId("wizard-delimiter").value,
      encoding: byId("wizard-encoding").value,
      skip_rows: skip === "" ? "auto" : Number(skip),
      decimal_mark: byId("wizard-decimal").value,
      date_format: dateFormat(),
    };
  }

  function delimiterName(value) { return value === "\t" ? "Tabulator" : value; }

  function showRaw(preview) {
    var lines = preview.raw_lines || [];
    byId("wizard-raw-lines").textContent = lines.map(function (line, index) { return (index + 1) + "  " + line; }).join("\n");
    show(byId("wizard-raw"), lines.length > 0);
    var tableError = byId("wizard-table-error");
    tableError.textContent = preview.table_error ? preview.table_error + " Stelle Trennzeichen und Zeilen vor der Kopfzeile passend ein." : "";
    show(tableError, !!preview.table_error);
  }

  // ---- the check before importing ---------------------------------------------------------

  function cell(text) {
    var td = document.createElement("td");
    td.textContent = text;
    return td;
  }

  function euroText(value) { return window.zentavoApi.amount(value) + " €"; }

  function renderCheck(check) {
    var summary = byId("wizard-check-summary");
    var runButton = byId("wizard-run-import");
    show(byId("wizard-dropped"), false);
    show(byId("wizard-probable"), false);
    if (!check) {
      summary.textContent = "";
      return;
    }
    if (check.fehler) {
      summary.textContent = check.fehler;
      summary.className = "mb-2 text-danger";
      runButton.disabled = true;
      return;
    }
    summary.className = "mb-2";
    var api = window.zentavoApi;
    var parts = [api.count(check.lesbar, "Zeile", "Zeilen") + " lesbar", check.importierbar + " neu"];
    if (check.vorhanden) parts.push(check.vorhanden + " bereits vorhanden");
    if (check.wahrscheinliche_duplikate_anzahl) parts.push(check.wahrscheinliche_duplikate_anzahl + " wahrscheinlich doppelt");
    if (check.verworfen_anzahl) parts.push(check.verworfen_anzahl + " nicht lesbar");
    summary.textContent = parts.join(" · ") + (check.leser ? " (gelesen wie beim Hochladen: " + check.leser + ")" : "") + ".";
    runButton.disabled = check.lesbar === 0;

    if (check.verworfen_anzahl) {
      byId("wizard-dropped-title").textContent = "Diese Zeilen werden nicht importiert: " +
        check.gruende.map(function (g) { return g.anzahl + " × " + g.grund; }).join(", ");
      var dropped = byId("wizard-dropped-table").tBodies[0];
      dropped.innerHTML = "";
      check.verworfen.forEach(function (row) {
        var tr = document.createElement("tr");
        tr.appendChild(cell(String(row.zeile)));
        tr.appendChild(cell(row.grund));
        tr.appendChild(cell(row.inhalt));
        dropped.appendChild(tr);
      });
      show(byId("wizard-dropped"), true);
    }
    if (check.wahrscheinliche_duplikate_anzahl) {
      byId("wizard-probable-title").textContent = api.count(check.wahrscheinliche_duplikate_anzahl, "wahrscheinlich doppelte Zeile", "wahrscheinlich doppelte Zeilen");
      var probable = byId("wizard-probable-table").tBodies[0];
      probable.innerHTML = "";
      check.wahrscheinliche_duplikate.forEach(function (row) {
        var tr = document.createElement("tr");
        var tick = document.createElement("td");
        var box = document.createElement("input");
        box.type = "checkbox";
        box.className = "form-check-input wizard-probable-tick";
        box.dataset.nr = row.nr;
        box.setAttribute("aria-label", "Trotzdem importieren: " + api.germanDate(row.datum) + " " + row.beschreibung);
        tick.appendChild(box);
        tr.appendChild(tick);
        tr.appendChild(cell(api.germanDate(row.datum) + " · " + row.beschreibung + " · " + euroText(row.betrag)));
        tr.appendChild(cell(row.vorhanden));
        probable.appendChild(tr);
      });
      show(byId("wizard-probable"), true);
    }
  }

  // ---- preview ----------------------------------------------------------------------------

  function setControl(select, value) {
    if (value === null || value === undefined) return;
    setOption(select, value);
  }

  function showPreview(preview, mapping) {
    state.preview = preview;
    state.layouts = preview.layouts;
    var info = preview.sniff_info;
    var hasTable = preview.columns.length > 0;
    var parts = ["Erkanntes Format: " + preview.detected_format, "Dateityp: " + info.file_type.toUpperCase()];
    if (info.file_type === "csv") {
      parts.push("Kodierung: " + info.encoding);
      parts.push("Trennzeichen: " + delimiterName(info.delimiter));
      parts.push("Kopfzeile nach " + window.zentavoApi.count(info.skip_rows, "Zeile", "Zeilen"));
    }
    byId("wizard-detected").textContent = parts.join(" · ");
    ["wizard-delimiter", "wizard-encoding"].forEach(function (id) { byId(id).disabled = info.file_type !== "csv"; });
    byId("wizard-skip").placeholder = info.file_type === "csv" ? "automatisch (" + info.skip_rows + ")" : "automatisch";
    showRaw(preview);
    renderLayouts(preview.layouts);
    show(byId("wizard-restart"), true);
    if (!hasTable) {
      ["wizard-mapping", "wizard-execute", "wizard-update"].forEach(function (id) { show(byId(id), false); });
      return;
    }
    renderTable(preview);
    applyMapping(mapping || preview.suggested_mapping);
    renderCheck(preview.pruefung);
    show(byId("wizard-mapping"), true);
    show(byId("wizard-execute"), mode() === "import");
    show(byId("wizard-update"), mode() === "update");
  }

  // Asks for the preview again under the controls' reading; an answer overtaken by a later
  // request is dropped. `extra` adds the assignment (for the check) and `after` the mapping to
  // show once the columns are drawn.
  var sniffCount = 0;
  function resniff(extra, after) {
    if (!state.preview) return Promise.resolve();
    var body = readingControls();
    body.konto_fixed = byId("wizard-konto").value.trim();
    Object.keys(extra || {}).forEach(function (key) { body[key] = extra[key]; });
    var mine = ++sniffCount;
    show(byId("wizard-error"), false);
    return request("POST", "/upload/preview/" + encodeURIComponent(state.preview.tmp_file) + "/sniff", body).then(function (preview) {
      if (mine !== sniffCount) return;
      if (extra && extra.mapping && !after) {
        state.preview = preview;
        renderCheck(preview.pruefung);
        return;
      }
      showPreview(preview, after);
      // The check of the shown assignment, where it is not the proposed one.
      if (after) recheck();
    }).catch(fail(byId("wizard-error")));
  }

  function recheck() { return resniff({ mapping: currentMapping() }); }

  var typing = null;
  function soon(action) {
    window.clearTimeout(typing);
    typing = window.setTimeout(action, 300);
  }

  document.querySelectorAll(".wizard-reading-control").forEach(function (control) {
    var redraw = function () { resniff(); };
    control.addEventListener("change", redraw);
    if (control.tagName === "INPUT") control.addEventListener("input", function () { soon(redraw); });
  });
  byId("wizard-date-format").addEventListener("change", function () {
    show(byId("wizard-date-pattern-wrap"), byId("wizard-date-format").value === OWN_PATTERN);
  });
  byId("wizard-preview-table").addEventListener("change", function (event) {
    if (event.target.classList.contains("wizard-field")) recheck();
  });
  byId("wizard-konto").addEventListener("input", function () { soon(recheck); });

  function applyLayout(layout) {
    var info = state.preview.sniff_info;
    if (info.file_type === "csv") {
      setControl(byId("wizard-delimiter"), layout.delimiter || info.delimiter);
      setControl(byId("wizard-encoding"), layout.encoding || info.encoding);
      // "auto": the header line this file's preview found.
      byId("wizard-skip").value = layout.skip_rows === "auto" || layout.skip_rows === undefined ? info.skip_rows : layout.skip_rows;
    }
    if (layout.decimal_mark) byId("wizard-decimal").value = layout.decimal_mark;
    if (layout.date_format) {
      var known = datePatterns.indexOf(layout.date_format) >= 0;
      byId("wizard-date-format").value = known ? layout.date_format : OWN_PATTERN;
      if (!known) byId("wizard-date-pattern").value = layout.date_format;
      show(byId("wizard-date-pattern-wrap"), !known);
    }
    // Shown at once on the columns there are; drawn again on the columns the new reading finds.
    applyMapping(layout.mapping);
    return resniff(null, layout.mapping || {});
  }

  // Execute and diff read the file as the preview shows it.
  function readingOptions() {
    var info = state.preview.sniff_info;
    var controls = readingControls();
    var options = {
      tmp_file: state.preview.tmp_file, datei: state.fileName, mapping: currentMapping(), konto_fixed: byId("wizard-konto").value.trim(),
      decimal_mark: controls.decimal_mark, date_format: controls.date_format,
    };
    if (info.file_type === "csv") {
      options.delimiter = info.delimiter;
      options.encoding = info.encoding;
    }
    options.skip_rows = info.skip_rows;
    return options;
  }

  function resetResults() {
    ["wizard-error", "wizard-import-result", "wizard-update-result", "wizard-diff", "wizard-table-error"].forEach(function (id) { show(byId(id), false); });
  }

  function anyControlSet() {
    var controls = readingControls();
    return controls.delimiter !== "auto" || controls.encoding !== "auto" || controls.skip_rows !== "auto" ||
      controls.decimal_mark !== "auto" || controls.date_format !== "auto";
  }

  // A preview file stored before (an upload that could not be read) opens under the controls.
  function openStored(name) {
    state.preview = { tmp_file: name, sniff_info: { file_type: "csv" } };
    return resniff();
  }

  byId("wizard-upload-form").addEventListener("submit", function (event) {
    event.preventDefault();
    resetResults();
    var input = byId("wizard-file");
    if (!input.files.length) return;
    var form = new FormData();
    form.append("csv_file", input.files[0]);
    state.fileName = input.files[0].name;
    request("POST", "/upload/preview", form).then(function (preview) {
      // What the user set before choosing the file applies at once.
      if (anyControlSet()) {
        state.preview = preview;
        return resniff();
      }
      showPreview(preview);
    }).catch(fail(byId("wizard-error")));
  });

  document.querySelectorAll("input[name=wizard_mode]").forEach(function (radio) {
    radio.addEventListener("change", function () {
      if (!state.preview || !state.preview.columns || !state.preview.columns.length) return;
      show(byId("wizard-execute"), mode() === "import");
      show(byId("wizard-update"), mode() === "update");
    });
  });

  byId("wizard-apply-layout").addEventListener("click", function () {
    var id = byId("wizard-layout").value;
    var layout = state.layouts.filter(function (l) { return l.id === id; })[0];
    if (layout) applyLayout(layout);
    else if (state.preview) {
      applyMapping(state.preview.suggested_mapping);
      recheck();
    }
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
    body.duplikate_importieren = Array.prototype.filter.call(document.querySelectorAll(".wizard-probable-tick"), function (box) { return box.checked; })
      .map(function (box) { return Number(box.dataset.nr); });
    request("POST", "/upload/execute", body).then(function (answer) {
      var result = byId("wizard-import-result");
      var count = window.zentavoApi.count;
      var text = answer.imported + " importiert, " + answer.skipped + " übersprungen (Duplikate), " + answer.errors + " Fehler – " +
        count(answer.total_parsed, "Zeile", "Zeilen") + " gelesen.";
      if (answer.wahrscheinliche_duplikate) text += " " + count(answer.wahrscheinliche_duplikate, "wahrscheinlich doppelte Zeile", "wahrscheinlich doppelte Zeilen") + " nicht importiert.";
      if (answer.verworfen) text += " " + count(answer.verworfen, "Zeile", "Zeilen") + " nicht lesbar (" +
        answer.verworfen_gruende.map(function (g) { return g.anzahl + " × " + g.grund; }).join(", ") + ").";
      if (answer.layout_saved) text += " Layout „" + answer.layout_saved.name + "“ gespeichert.";
      if (answer.layout_hinweis) text += " " + answer.layout_hinweis;
      result.textContent = text;
      // Green only for an import that stored something.
      result.classList.toggle("alert-success", answer.imported > 0);
      result.classList.toggle("alert-warning", answer.imported === 0);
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
    var count = window.zentavoApi.count;
    byId("wizard-diff-summary").textContent = count(answer.matched.length, "Buchung", "Buchungen") + " mit Änderungen, " + answer.no_change + " ohne Änderung, " +
      count(answer.unmatched.length, "Zeile", "Zeilen") + " ohne passende Buchung (von " + answer.total_parsed + ").";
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
      what.textContent = window.zentavoApi.germanDate(booking.datum) + " · " + booking.beschreibung + " · " + euro(booking.betrag);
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
      result.textContent = window.zentavoApi.count(totals.updated, "Buchung", "Buchungen") + " aktualisiert, " + totals.errors + " Fehler.";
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
  var stored = byId("wizard").dataset.vorschau;
  if (stored) openStored(stored);
})();
