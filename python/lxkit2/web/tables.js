"use strict";
// Tables of records: `columns` is a list of [label, value-of-record], each
// value already formatted as text.

const LxTables = (() => {
  function tableBody(records, columns) {
    return records
      .map((record) => `<tr>${columns.map(([, cell]) => `<td>${LxFormat.escapeHtml(cell(record))}</td>`).join("")}</tr>`)
      .join("");
  }

  function tableHead(columns) {
    return `<tr>${columns.map(([label]) => `<th>${LxFormat.escapeHtml(label)}</th>`).join("")}</tr>`;
  }

  // Fills a <table> of the given id; rows beyond the first `limit` are left out.
  function fillTable(id, records, columns, limit) {
    const table = document.getElementById(id);
    const shown = limit && records.length > limit ? records.slice(0, limit) : records;
    table.tHead.innerHTML = tableHead(columns);
    table.tBodies[0].innerHTML = tableBody(shown, columns);
    const note = document.getElementById(`${id}-count`);
    if (note) {
      note.textContent = shown.length < records.length ? `共 ${records.length} 条，显示最近 ${shown.length} 条` : `共 ${records.length} 条`;
    }
  }

  return { fill: fillTable };
})();
