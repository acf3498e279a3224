// The wall-time table at the end of scripts/test, from one tab-separated file of
// "<suite>\t<test or file>\t<seconds>\t<ok|FAILED>" lines.
//
//   node time_table.mjs ctest <ctest log> >> times.tsv     ctest's own time of each test
//   node time_table.mjs vitest <json report> >> times.tsv  vitest's time of each file
//   node time_table.mjs print <times.tsv> <suite times.tsv>
//
// The end-to-end files are listed whole; of the unit tests, whose number runs into the
// hundreds, the slowest.

import { readFileSync } from 'node:fs';
import { relative } from 'node:path';

const UNIT_SHOWN = 15;

function ctestLines(log) {
  // "  12/345 Test  #67: Name.Case ....................   Passed    1.23 sec"
  const pattern = /Test\s+#\d+: (\S+) [.\s]*(.+?)\s+(\d+(?:\.\d+)?) sec/;
  const lines = [];
  for (const line of readFileSync(log, 'utf8').split('\n')) {
    const found = pattern.exec(line);
    if (found) lines.push(['ctest', found[1], found[3], found[2].trim() === 'Passed' ? 'ok' : 'FAILED']);
  }
  return lines;
}

function vitestLines(report) {
  const json = JSON.parse(readFileSync(report, 'utf8'));
  return json.testResults.map((file) => [
    'vitest',
    relative(process.cwd(), file.name),
    ((file.endTime - file.startTime) / 1000).toFixed(1),
    file.status === 'passed' ? 'ok' : 'FAILED',
  ]);
}

function readTable(path) {
  try {
    return readFileSync(path, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => line.split('\t'));
  } catch {
    return [];
  }
}

function print(timesPath, suitesPath) {
  const suites = readTable(suitesPath);
  console.log('wall time per suite');
  for (const [name, seconds, status] of suites) console.log(`  ${Number(seconds).toFixed(0).padStart(6)} s  ${name}${status === 'ok' ? '' : '  FAILED'}`);
  const rows = readTable(timesPath);
  const bySuite = new Map();
  for (const row of rows) {
    if (!bySuite.has(row[0])) bySuite.set(row[0], []);
    bySuite.get(row[0]).push(row);
  }
  for (const [suite, list] of bySuite) {
    list.sort((a, b) => Number(b[2]) - Number(a[2]));
    const unit = suite === 'ctest' || suite === 'vitest';
    const shown = unit ? list.slice(0, UNIT_SHOWN) : list;
    const what = unit ? `the ${shown.length} slowest of ${list.length} ${suite === 'ctest' ? 'tests' : 'files'}` : `${list.length} files`;
    console.log(`wall time per ${suite === 'ctest' ? 'test' : 'file'}: ${suite}, ${what}`);
    for (const [, name, seconds, status] of shown) console.log(`  ${Number(seconds).toFixed(1).padStart(7)} s  ${name}${status === 'ok' ? '' : '  FAILED'}`);
  }
}

const [command, ...paths] = process.argv.slice(2);
const emit = (lines) => {
  for (const line of lines) console.log(line.join('\t'));
};
if (command === 'ctest') emit(ctestLines(paths[0]));
else if (command === 'vitest') emit(vitestLines(paths[0]));
else if (command === 'print') print(paths[0], paths[1]);
else {
  console.error('usage: time_table.mjs ctest <log> | vitest <json> | print <times.tsv> <suites.tsv>');
  process.exit(2);
}
