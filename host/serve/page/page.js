'use strict';
// The search page: asks /api/search as the user types and shows the answer. Every text from the
// index goes in through textContent, never as markup.

const kPage = 100;
const kTypingMs = 150;
const state = { q: '', kind: '', filters: [], offset: 0, tab: 'files' };
let asked = 0;  // the number of the latest request; older answers are dropped

const $ = (id) => document.getElementById(id);

// A facet's value as the conditions that select it.
const kFacetFilters = {
  model: (v) => ['AcquisitionModel=' + v],
  year: (v) => ['ContentCreationDate>=' + Date.UTC(+v, 0, 1) / 1000,
                'ContentCreationDate<' + Date.UTC(+v + 1, 0, 1) / 1000],
  artist: (v) => ['Creator=' + v],
  album: (v) => ['Album=' + v],
  genre: (v) => ['MusicalGenre=' + v],
};
const kFacetTitles = { kind: 'Kind', model: 'Camera', year: 'Year taken', artist: 'Artist',
                       album: 'Album', genre: 'Genre' };

// What is typed, with its last word as a prefix so that results come while typing.
function typed_query(text) {
  const q = text.trim();
  const last = q.split(/\s+/).pop();
  if (/[\p{L}\p{N}]$/u.test(q) && !['AND', 'OR', 'NOT'].includes(last)) return q + '*';
  return q;
}

function request_url() {
  const p = new URLSearchParams();
  p.set('q', typed_query(state.q));
  if (state.kind) p.set('kind', state.kind);
  for (const f of state.filters) for (const w of f.wheres) p.append('where', w);
  if (state.tab === 'failures') p.append('where', 'reason!=unsupported');
  p.set('limit', kPage);
  p.set('offset', state.offset);
  return '/api/search?' + p.toString();
}

async function search() {
  const mine = ++asked;
  let answer;
  let ok = false;
  try {
    const response = await fetch(request_url(), { headers: { Accept: 'application/json' } });
    answer = await response.json();
    ok = response.ok;
    if (!ok && response.status === 503) answer.error = 'The search took too long: ' + answer.error;
  } catch (e) {
    answer = { error: 'The index could not be reached (' + e.message + ')' };
  }
  if (mine !== asked) return;
  if (!ok) return show_error(answer.error || 'The search failed');
  show(answer);
}

function show_error(message) {
  const status = $('status');
  status.className = 'error';
  status.textContent = message;
  $('table').tBodies[0].replaceChildren();
  $('facets').replaceChildren();
  $('range').textContent = '';
  $('previous').disabled = true;
  $('next').disabled = true;
}

function duration(seconds) {
  if (!(seconds > 0)) return '';
  const s = Math.round(seconds);
  const two = (n) => String(n).padStart(2, '0');
  return s >= 3600 ? `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`
                   : `${Math.floor(s / 60)}:${two(s % 60)}`;
}

function day(seconds) {
  return typeof seconds === 'number' ? new Date(seconds * 1000).toISOString().slice(0, 10) : '';
}

const kFileColumns = [
  ['Title', (r, a) => a.DAXIMDTitle || r.path.split('/').pop()],
  // The detail of the program's own table: the artist, the camera, or how a film was encoded.
  ['Artist or camera', (r, a, kind, detail) => detail],
  ['Album', (r, a) => a.DAXIMDAlbum || ''],
  ['Length or size', (r, a) => duration(a.DAXIMDDurationSecond) ||
                               (a.DAXIMDResolutionWidthDPI ? `${a.DAXIMDResolutionWidthDPI}×${a.DAXIMDResolutionHeightDPI}` : '')],
  ['Date', (r, a) => day(a.DAXIMDContentCreationDate) || String(a.DAXIMDRecordingYear || '')],
  ['Kind', (r, a, kind) => kind],
  ['Path', (r) => r.path],
];
const kFailureColumns = [
  ['Path', (r) => r.path],
  ['Kind', (r, a, kind) => kind],
  ['Reason', (r) => r.reason || ''],
  ['Error', (r) => r.error || ''],
];

function show(answer) {
  const status = $('status');
  status.className = '';
  const what = state.tab === 'failures' ? 'failure' : 'file';
  status.textContent = `${answer.total} ${what}${answer.total === 1 ? '' : 's'}`;
  const columns = state.tab === 'failures' ? kFailureColumns : kFileColumns;
  const head = $('table').tHead.rows[0];
  head.replaceChildren(...columns.map(([name]) => {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = name;
    return th;
  }));
  $('table').tBodies[0].replaceChildren(...answer.results.map((r, i) => {
    const tr = document.createElement('tr');
    for (const [name, cell] of columns) {
      const td = document.createElement('td');
      td.dataset.label = name;
      if (name === 'Path') td.className = 'path';
      td.textContent = cell(r, r.attributes || {}, answer.kinds[i], answer.details[i]);
      tr.append(td);
    }
    return tr;
  }));
  show_facets(answer.facets);
  const first = answer.total === 0 ? 0 : answer.offset + 1;
  $('range').textContent = `${first}–${answer.offset + answer.results.length} of ${answer.total}`;
  $('previous').disabled = answer.offset === 0;
  $('next').disabled = answer.offset + answer.results.length >= answer.total;
}

function show_facets(facets) {
  const sections = [];
  for (const [name, values] of Object.entries(facets)) {
    if (values.length === 0) continue;
    const section = document.createElement('section');
    const h2 = document.createElement('h2');
    h2.textContent = kFacetTitles[name] || name;
    const ul = document.createElement('ul');
    for (const { value, count } of values) {
      const li = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.dataset.facet = name;
      const label = document.createElement('span');
      label.textContent = value;
      const number = document.createElement('span');
      number.className = 'count';
      number.textContent = count;
      button.append(label, number);
      button.setAttribute('aria-label', `${kFacetTitles[name]}: ${value}, ${count} files`);
      button.addEventListener('click', () => choose(name, value));
      li.append(button);
      ul.append(li);
    }
    section.append(h2, ul);
    sections.push(section);
  }
  $('facets').replaceChildren(...sections);
}

function choose(name, value) {
  if (name === 'kind') {
    state.kind = value;
  } else {
    state.filters.push({ label: `${kFacetTitles[name]}: ${value}`, wheres: kFacetFilters[name](value) });
  }
  state.offset = 0;
  show_filters();
  search();
}

function show_filters() {
  const chips = [];
  const chip = (label, remove) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = '× ' + label;
    button.setAttribute('aria-label', 'Remove filter ' + label);
    button.addEventListener('click', () => {
      remove();
      state.offset = 0;
      show_filters();
      search();
      $('q').focus();
    });
    chips.push(button);
  };
  if (state.kind) chip('Kind: ' + state.kind, () => { state.kind = ''; });
  state.filters.forEach((f, i) => chip(f.label, () => state.filters.splice(i, 1)));
  $('filters').replaceChildren(...chips);
}

function select_tab(tab) {
  state.tab = tab;
  state.offset = 0;
  for (const name of ['files', 'failures']) {
    const button = $('tab-' + name);
    button.setAttribute('aria-selected', String(name === tab));
    button.tabIndex = name === tab ? 0 : -1;
  }
  $('results').setAttribute('aria-labelledby', 'tab-' + tab);
  search();
}

function start() {
  let timer = 0;
  $('q').addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => { state.q = $('q').value; state.offset = 0; search(); }, kTypingMs);
  });
  $('search').addEventListener('submit', (e) => {
    e.preventDefault();
    clearTimeout(timer);
    state.q = $('q').value;
    state.offset = 0;
    search();
  });
  $('previous').addEventListener('click', () => { state.offset = Math.max(0, state.offset - kPage); search(); });
  $('next').addEventListener('click', () => { state.offset += kPage; search(); });
  $('tab-files').addEventListener('click', () => select_tab('files'));
  $('tab-failures').addEventListener('click', () => select_tab('failures'));
  // The tabs as one stop of the keyboard, the arrows moving between them.
  for (const name of ['files', 'failures']) {
    $('tab-' + name).addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      const other = name === 'files' ? 'failures' : 'files';
      select_tab(other);
      $('tab-' + other).focus();
    });
  }
  document.addEventListener('keydown', (e) => {
    if (e.key === '/' && document.activeElement !== $('q')) {
      e.preventDefault();
      $('q').focus();
    }
  });
  $('q').focus();
  search();
}

start();
