// The settings page: tabs that keep their place in the address, rows edited in place, the
// rule editor's form, list filters, and the icon and subcategory changes through the API.
(function () {
  "use strict";
  var api = window.zentavoApi;
  var page = document.getElementById("settings-page");
  if (!page) return;

  // ---- tabs ----------------------------------------------------------------------------
  function showTab(name, remember) {
    var pane = page.querySelector('[data-pane="' + name + '"]');
    if (!pane) return;
    page.querySelectorAll("[data-pane]").forEach(function (node) { node.hidden = node !== pane; });
    page.querySelectorAll("[data-tab]").forEach(function (link) {
      var active = link.getAttribute("data-tab") === name;
      link.classList.toggle("active", active);
      link.setAttribute("aria-selected", active ? "true" : "false");
      if (active && link.scrollIntoView) link.scrollIntoView({ block: "nearest", inline: "nearest" });
    });
    page.setAttribute("data-active-tab", name);
    if (remember) history.replaceState(null, "", "/settings?tab=" + encodeURIComponent(name));
  }
  page.querySelectorAll("[data-tab]").forEach(function (link) {
    link.addEventListener("click", function (event) {
      if (event.ctrlKey || event.metaKey || event.shiftKey) return;
      event.preventDefault();
      showTab(link.getAttribute("data-tab"), true);
    });
  });
  showTab(page.getAttribute("data-active-tab"), false);

  // ---- rows edited in place ------------------------------------------------------------
  page.querySelectorAll("[data-edit-inline]").forEach(function (link) {
    link.addEventListener("click", function (event) {
      var row = link.closest("tr");
      var editor = row && row.nextElementSibling;
      if (!editor || !editor.classList.contains("edit-row")) return;
      event.preventDefault();
      editor.hidden = false;
      var first = editor.querySelector("input:not([type=hidden])");
      if (first) first.focus();
    });
  });
  page.querySelectorAll("[data-edit-cancel]").forEach(function (link) {
    link.addEventListener("click", function (event) {
      var editor = link.closest(".edit-row");
      if (!editor) return;
      event.preventDefault();
      editor.hidden = true;
    });
  });

  // ---- the rule editor -------------------------------------------------------------------
  page.querySelectorAll(".keyword-rule-form").forEach(function (form) {
    var editor = window.zentavoRuleEditor.mount(form.querySelector(".kw-groups"));
    var hidden = form.querySelector(".kw-rule-value");
    form.addEventListener("submit", function (event) {
      if (!editor.check()) {
        event.preventDefault();
        return;
      }
      hidden.value = editor.text();
    });
  });

  // ---- filters of long lists --------------------------------------------------------------
  page.querySelectorAll("[data-filter-table], [data-filter-list]").forEach(function (input) {
    var table = input.getAttribute("data-filter-table");
    var target = document.querySelector(table || input.getAttribute("data-filter-list"));
    if (!target) return;
    input.addEventListener("input", function () {
      var needle = input.value.trim().toLowerCase();
      var items = table ? target.querySelectorAll("tbody tr[data-mapping-id]") : target.querySelectorAll("[data-filter-item]");
      items.forEach(function (item) { item.hidden = needle !== "" && item.textContent.toLowerCase().indexOf(needle) < 0; });
    });
  });

  // ---- icons ------------------------------------------------------------------------------
  // An icon is an uploaded picture's name, a Bootstrap icon name or an emoji.
  function iconHtml(icon) {
    if (!icon) return '<i class="bi bi-tag text-body-secondary"></i>';
    if (/^[0-9a-f]{12}\.(gif|jpe?g|png|svg|webp)$/.test(icon)) return '<img alt="" src="/api/icons/' + icon + '">';
    if (/^\/api\/icons\/[0-9a-f]{12}\.(gif|jpe?g|png|svg|webp)$/.test(icon)) return '<img alt="" src="' + icon + '">';
    if (/^[a-z0-9-]+$/.test(icon)) return '<i class="bi bi-' + icon + '"></i>';
    return api.escapeHtml(icon);
  }
  page.querySelectorAll(".category-icon[data-icon]").forEach(function (node) { node.innerHTML = iconHtml(node.getAttribute("data-icon")); });

  function reloadOn(tab) { location.assign("/settings?tab=" + tab); }

  var dialogNode = document.getElementById("icon-dialog");
  var dialog = dialogNode && window.bootstrap ? new window.bootstrap.Modal(dialogNode) : null;
  var iconTarget = null;
  var iconText = document.getElementById("icon-text");
  var iconFile = document.getElementById("icon-file");
  var iconMessage = document.getElementById("icon-dialog-message");
  var SUGGESTIONS = ["🛒", "🏠", "🚗", "⛽", "🍽️", "☕", "💊", "🎓", "🎁", "✈️", "🏦", "💰", "📈", "📱", "💡", "🐾", "👕", "🎬", "🏋️", "🧾"];
  var suggestions = document.getElementById("icon-suggestions");
  if (suggestions) {
    SUGGESTIONS.forEach(function (emoji) {
      var button = document.createElement("button");
      button.type = "button";
      button.className = "btn btn-light me-1 mb-1";
      button.textContent = emoji;
      button.addEventListener("click", function () { iconText.value = emoji; });
      suggestions.appendChild(button);
    });
  }

  function saveIcon(icon) {
    var url = "/api/" + iconTarget.kind + "/" + iconTarget.id + "/icon";
    return api.request("PUT", url, { icon: icon }).then(function () { reloadOn(iconTarget.tab); });
  }

  function uploadIcon(file) {
    return api.upload("/api/icons/upload", file).then(function (data) { return data.filename; });
  }

  page.querySelectorAll("[data-icon-edit]").forEach(function (button) {
    button.addEventListener("click", function () {
      if (!dialog) return;
      iconTarget = { kind: button.getAttribute("data-icon-edit"), id: button.getAttribute("data-id"), tab: page.getAttribute("data-active-tab") };
      document.getElementById("icon-dialog-name").textContent = button.getAttribute("data-name");
      iconText.value = button.getAttribute("data-current") || "";
      iconFile.value = "";
      api.showMessage(iconMessage, "");
      dialog.show();
    });
  });
  function failed(error) { api.showMessage(iconMessage, error.message); }
  var saveButton = document.getElementById("icon-save");
  if (saveButton) {
    saveButton.addEventListener("click", function () {
      var file = iconFile.files && iconFile.files[0];
      (file ? uploadIcon(file).then(saveIcon) : saveIcon(iconText.value.trim())).catch(failed);
    });
    document.getElementById("icon-clear").addEventListener("click", function () { saveIcon("").catch(failed); });
  }

  // ---- subcategories ----------------------------------------------------------------------
  var subMessage = document.getElementById("subcategory-message");
  page.querySelectorAll("form.subcategory-add").forEach(function (form) {
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      var name = form.elements.name.value.trim();
      if (!name) return;
      api.post("/api/unterkategorien", { kategorie: form.getAttribute("data-kategorie"), name: name })
        .then(function () { reloadOn("unterkategorien"); })
        .catch(function (error) { api.showMessage(subMessage, error.message); });
    });
  });
  page.querySelectorAll("[data-subcategory-delete]").forEach(function (button) {
    button.addEventListener("click", function () {
      if (!window.confirm("Unterkategorie „" + button.getAttribute("data-name") + "“ wirklich löschen? Die Buchungen behalten ihren Text.")) return;
      api.request("DELETE", "/api/unterkategorien/" + button.getAttribute("data-subcategory-delete"))
        .then(function () { reloadOn("unterkategorien"); })
        .catch(function (error) { api.showMessage(subMessage, error.message); });
    });
  });
})();
