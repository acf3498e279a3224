// @vitest-environment node
// Every text the interface code hands to translate() must be a catalog key: a text that is
// not one silently shows in Simplified Chinese to zh-TW and English users.

import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { EN_CATALOG } from './catalog.en';
import { ZH_TW_CATALOG } from './catalog.zhTW';

interface Finding {
  readonly where: string;
  readonly problem: string;
}

// translate(...) or any object's .translate(...) (the model receives it through its env).
function is_translate_call(node: ts.Node): node is ts.CallExpression {
  if (!ts.isCallExpression(node)) return false;
  const callee = node.expression;
  if (ts.isIdentifier(callee)) return callee.text === 'translate';
  return ts.isPropertyAccessExpression(callee) && callee.name.text === 'translate';
}

function is_text_literal(node: ts.Node): node is ts.StringLiteral | ts.NoSubstitutionTemplateLiteral {
  return ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node);
}

// The keys an argument can evaluate to, or a reason it can never be a key. Arguments that
// are computed elsewhere (a variable, a table lookup, a parameter) are not knowable here.
function keys_of(node: ts.Expression, report: (problem: string) => void, keys: string[]): void {
  if (ts.isParenthesizedExpression(node)) return keys_of(node.expression, report, keys);
  if (is_text_literal(node)) {
    keys.push(node.text);
    return;
  }
  if (ts.isTemplateExpression(node)) {
    report(`template literal with substitutions ${node.getText()}`);
    return;
  }
  if (ts.isConditionalExpression(node)) {
    keys_of(node.whenTrue, report, keys);
    keys_of(node.whenFalse, report, keys);
    return;
  }
  if (ts.isBinaryExpression(node)) {
    const op = node.operatorToken.kind;
    if (op === ts.SyntaxKind.PlusToken && (is_text_literal(node.left) || is_text_literal(node.right))) {
      report(`text built by concatenation ${node.getText()}`);
      return;
    }
    if (op === ts.SyntaxKind.QuestionQuestionToken || op === ts.SyntaxKind.BarBarToken) {
      keys_of(node.left, report, keys);
      keys_of(node.right, report, keys);
    }
  }
}

function scan_source(name: string, source: string, is_key: (text: string) => boolean): Finding[] {
  const file = ts.createSourceFile(name, source, ts.ScriptTarget.Latest, true, name.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const findings: Finding[] = [];
  const visit = (node: ts.Node): void => {
    const first = is_translate_call(node) ? node.arguments[0] : undefined;
    if (first) {
      const { line } = file.getLineAndCharacterOfPosition(first.getStart(file));
      const where = `${name}:${line + 1}`;
      const keys: string[] = [];
      keys_of(first, (problem) => findings.push({ where, problem }), keys);
      for (const key of keys) {
        if (!is_key(key)) findings.push({ where, problem: `not in the catalog: ${JSON.stringify(key)}` });
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return findings;
}

function interface_sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'testing' ? [] : interface_sources(path);
    if (!/\.tsx?$/.test(entry.name) || /\.test\.tsx?$|\.fixture\.ts$|\.d\.ts$/.test(entry.name)) return [];
    return [path];
  });
}

// Both tables must know a text; a key in only one of them is as broken as a missing one.
const in_catalog = (text: string): boolean => Object.hasOwn(ZH_TW_CATALOG, text) && Object.hasOwn(EN_CATALOG, text);

describe('texts passed to translate', () => {
  it('are all catalog keys throughout the interface code', () => {
    const src = fileURLToPath(new URL('../..', import.meta.url));
    const files = interface_sources(src);
    // Guards the walk itself: a wrong root would find nothing and pass.
    expect(files.some((f) => f.endsWith(join('frame', 'AppErrorBoundary.tsx')))).toBe(true);
    const findings = files.flatMap((path) => scan_source(relative(src, path), readFileSync(path, 'utf8'), in_catalog));
    expect(findings).toEqual([]);
  });

  const known = (text: string): boolean => text === '关闭' || text === '还原' || text === '最大化';

  it.each([
    ['a plain literal that is a key', `translate('关闭')`, []],
    ['a literal in a member call', `env.translate("关闭")`, []],
    ['a literal with values', `translate('关闭', { v0: 1 })`, []],
    ['a template literal without substitutions', 'translate(`关闭`)', []],
    ['both branches of a choice', `translate(on ? '还原' : '最大化')`, []],
    ['a computed argument is left alone', `translate(text); env.translate(TITLES[kind])`, []],
    ['other functions are left alone', `translate_backend_error('无此键'); t('无此键')`, []],
    ['a text that is no key', `translate('无此键')`, ['x.tsx:1 not in the catalog: "无此键"']],
    ['a template literal that is no key', 'translate(`无此键`)', ['x.tsx:1 not in the catalog: "无此键"']],
    ['one branch of a choice that is no key', `translate(on ? '还原' : '无此键')`, ['x.tsx:1 not in the catalog: "无此键"']],
    ['a fallback that is no key', `translate(text ?? '无此键')`, ['x.tsx:1 not in the catalog: "无此键"']],
    ['a template literal with substitutions', 'translate(`删除${name}`)', ['x.tsx:1 template literal with substitutions `删除${name}`']],
    ['a concatenated text', `\n\ntranslate('删除' + name)`, [`x.tsx:3 text built by concatenation '删除' + name`]],
    ['a call inside JSX', `const v = <p title={translate('无此键')}>{translate('关闭')}</p>;`, ['x.tsx:1 not in the catalog: "无此键"']],
  ])('%s', (_, source, expected) => {
    expect(scan_source('x.tsx', source, known).map((f) => `${f.where} ${f.problem}`)).toEqual(expected);
  });
});
