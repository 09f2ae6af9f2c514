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
