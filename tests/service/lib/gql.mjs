// The "/gql" endpoint: documents are parsed with `graphql` and answered
// without a schema, by projecting the document's selection sets (aliases,
// fragments, @skip/@include, arguments and variables honoured) over a root
// value built from resolvers and fixtures.
//
// Resolvers (see resolvers/index.mjs):
//   query / mutation: {fieldName(args, ctx, parent) -> value}   root fields
//   operations:       {key(ctx) -> partial root value}          per operation
// The operation key is the operation's name; for an anonymous document it is
// the name of its first root field (a leading session splice
// "kavroSession: me {...}" is passed over). Fixture roots in
// state.gql.operations[key] apply last.
//
// Values inside the root may themselves be functions (args, ctx, parent), so
// nested fields can be computed. An object's `__typename` names its type in
// errors and for the `__typename` field.
//
// A field the data does not have is answered the way a validating server
// does: only {"errors": [{"message": "Cannot query field \"x\" on type \"T\"."}]}.

import { Kind, parse, valueFromASTUntyped } from 'graphql';
import { json } from './http.mjs';

const SESSION_ALIAS = 'kavroSession';

export class GraphqlRequestError extends Error {}

function selectOperation(doc, operationName) {
  const ops = doc.definitions.filter((d) => d.kind === Kind.OPERATION_DEFINITION);
  if (operationName) {
    const op = ops.find((o) => o.name?.value === operationName);
    if (!op) throw new GraphqlRequestError(`Unknown operation named "${operationName}".`);
    return op;
  }
  if (ops.length === 1) return ops[0];
  if (ops.length === 0) throw new GraphqlRequestError('Must provide an operation.');
  throw new GraphqlRequestError('Must provide operation name if query contains multiple operations.');
}

export function operationKey(op) {
  if (op.name) return op.name.value;
  const fields = op.selectionSet.selections.filter((s) => s.kind === Kind.FIELD);
  const first = fields.find((f) => f.alias?.value !== SESSION_ALIAS) ?? fields[0];
  return first?.name.value;
}

// The operation key of a raw "/gql" request body, or undefined (for the log
// and for injection rules that name an operation).
export function operationKeyOfBody(body) {
  try {
    const req = JSON.parse(body.toString('utf8'));
    return operationKey(selectOperation(parse(req.query), req.operationName));
  } catch {
    return undefined;
  }
}

// "query", "mutation" or "subscription" for a raw "/gql" request body, or undefined.
export function operationKindOfBody(body) {
  try {
    const req = JSON.parse(body.toString('utf8'));
    return selectOperation(parse(req.query), req.operationName).operation;
  } catch {
    return undefined;
  }
}

function included(node, variables) {
  for (const d of node.directives ?? []) {
    const name = d.name.value;
    if (name !== 'skip' && name !== 'include') continue;
    const arg = d.arguments.find((a) => a.name.value === 'if');
    const value = arg ? Boolean(valueFromASTUntyped(arg.value, variables)) : false;
    if (name === 'skip' && value) return false;
    if (name === 'include' && !value) return false;
  }
  return true;
}

// Fields of a selection set with fragments spread in (type conditions are not
// checked: the double has no schema).
function collectFields(selectionSet, exec, out = []) {
  for (const sel of selectionSet.selections) {
    if (!included(sel, exec.variables)) continue;
    if (sel.kind === Kind.FIELD) out.push(sel);
    else if (sel.kind === Kind.INLINE_FRAGMENT) collectFields(sel.selectionSet, exec, out);
    else if (sel.kind === Kind.FRAGMENT_SPREAD) {
      const frag = exec.fragments.get(sel.name.value);
      if (!frag) throw new GraphqlRequestError(`Unknown fragment "${sel.name.value}".`);
      collectFields(frag.selectionSet, exec, out);
    }
  }
  return out;
}

// The variables are fixed for one request, so a selection set's fields are the same for
// every entry of a list: collected once (a list of 100,000 entries asked for them 100,000
// times).
function fieldsOf(selectionSet, exec) {
  let fields = exec.fieldCache.get(selectionSet);
  if (!fields) {
    fields = collectFields(selectionSet, exec);
    exec.fieldCache.set(selectionSet, fields);
  }
  return fields;
}

function argsOf(field, variables) {
  const args = {};
  for (const a of field.arguments ?? []) args[a.name.value] = valueFromASTUntyped(a.value, variables);
  return args;
}

function typeNameOf(value, fieldName) {
  if (value && typeof value.__typename === 'string') return value.__typename;
  return fieldName.charAt(0).toUpperCase() + fieldName.slice(1);
}

function isThenable(value) {
  return value !== null && (typeof value === 'object' || typeof value === 'function') && typeof value.then === 'function';
}

// A response path is kept as links to its parent and written out only for an error:
// copying it for every field of every entry cost more than the answer itself.
function pathOf(link) {
  const out = [];
  for (let l = link; l; l = l.parent) out.push(l.key);
  return out.reverse();
}

// The projection runs without waiting wherever the values are at hand (the fixtures'
// plain data), and waits only where a resolver returns a promise; each returns its value,
// or a promise of it when something below it had to wait. Fields are still resolved in
// the document's order, each after the one before it.
function complete(value, field, typeName, exec, path) {
  if (value === undefined || value === null) return null;
  if (Array.isArray(value)) {
    const out = new Array(value.length);
    let waiting = false;
    for (let i = 0; i < value.length; i++) {
      out[i] = complete(value[i], field, typeName, exec, { parent: path, key: i });
      if (isThenable(out[i])) waiting = true;
    }
    return waiting ? Promise.all(out) : out;
  }
  if (field.selectionSet && typeof value === 'object') {
    return selectFields(field.selectionSet, value, typeNameOf(value, field.name.value), exec, path);
  }
  return value;
}

function assign(out, key, completed) {
  out[key] = out[key] && typeof out[key] === 'object' && completed && typeof completed === 'object'
    ? { ...out[key], ...completed }
    : completed;
}

function fieldFailed(out, key, exec, fieldPath, e) {
  out[key] = null;
  exec.errors.push({ message: e.message, path: pathOf(fieldPath), ...(e.extensions ? { extensions: e.extensions } : {}) });
}

// One field of `source` into `out`: nothing, or a promise when it has to wait.
function selectField(field, source, typeName, exec, path, out) {
  const name = field.name.value;
  const key = field.alias?.value ?? name;
  if (name === '__typename') {
    out[key] = typeName;
    return undefined;
  }
  if (!Object.hasOwn(source, name) || source[name] === undefined) {
    exec.unknownFields.push({
      message: `Cannot query field "${name}" on type "${typeName}".`,
      locations: [field.loc ? exec.location(field.loc.start) : undefined].filter(Boolean),
    });
    return undefined;
  }
  const fieldPath = { parent: path, key };
  try {
    let value = source[name];
    if (typeof value === 'function') value = value(argsOf(field, exec.variables), exec.ctx, source);
    const completed = isThenable(value)
      ? value.then((v) => complete(v, field, typeName, exec, fieldPath))
      : complete(value, field, typeName, exec, fieldPath);
    if (!isThenable(completed)) {
      assign(out, key, completed);
      return undefined;
    }
    return completed.then((c) => assign(out, key, c), (e) => fieldFailed(out, key, exec, fieldPath, e));
  } catch (e) {
    fieldFailed(out, key, exec, fieldPath, e);
    return undefined;
  }
}

function selectFields(selectionSet, source, typeName, exec, path) {
  const fields = fieldsOf(selectionSet, exec);
  const out = {};
  for (let i = 0; i < fields.length; i++) {
    const waiting = selectField(fields[i], source, typeName, exec, path, out);
    if (waiting) return finishFields(fields, i, waiting, source, typeName, exec, path, out);
  }
  return out;
}

async function finishFields(fields, from, waiting, source, typeName, exec, path, out) {
  await waiting;
  for (let i = from + 1; i < fields.length; i++) await selectField(fields[i], source, typeName, exec, path, out);
  return out;
}

function locator(source) {
  return (offset) => {
    const before = source.slice(0, offset).split('\n');
    return { line: before.length, column: before[before.length - 1].length + 1 };
  };
}

// -> the JSON answer ({data, errors?} or {errors}) for one request.
export async function execute({ query, variables, operationName }, ctx, resolvers) {
  let doc;
  try {
    doc = parse(query);
  } catch (e) {
    return { errors: [{ message: e.message, ...(e.locations ? { locations: e.locations } : {}) }] };
  }
  let op;
  try {
    op = selectOperation(doc, operationName);
  } catch (e) {
    return { errors: [{ message: e.message }] };
  }
  const key = operationKey(op);
  const kind = op.operation; // "query" | "mutation" | "subscription"
  const typeName = kind.charAt(0).toUpperCase() + kind.slice(1);
  const opResolver = resolvers.operations?.[key];
  const root = {
    ...(resolvers[kind] ?? {}),
    ...(typeof opResolver === 'function' ? await opResolver(ctx) : opResolver ?? {}),
    ...(ctx.state.gql?.operations?.[key] ?? {}),
  };
  const exec = {
    ctx: { ...ctx, variables: variables ?? {}, operation: key },
    variables: variables ?? {},
    fragments: new Map(doc.definitions.filter((d) => d.kind === Kind.FRAGMENT_DEFINITION).map((f) => [f.name.value, f])),
    errors: [],
    unknownFields: [],
    fieldCache: new Map(),
    location: locator(query),
  };
  let data;
  try {
    data = await selectFields(op.selectionSet, root, typeName, exec, null);
  } catch (e) {
    if (e instanceof GraphqlRequestError) return { errors: [{ message: e.message }] };
    throw e;
  }
  if (exec.unknownFields.length) return { errors: exec.unknownFields };
  return exec.errors.length ? { errors: exec.errors, data } : { data };
}

// Route handler for POST "/gql".
export function graphqlRoute(resolvers) {
  return async (ctx) => {
    let req;
    try {
      req = JSON.parse(ctx.body.toString('utf8'));
    } catch {
      return json({ errors: [{ message: 'POST body must be a JSON object.' }] }, 400);
    }
    if (req === null || typeof req !== 'object' || typeof req.query !== 'string') {
      return json({ errors: [{ message: 'Must provide query string.' }] }, 400);
    }
    if (req.variables != null && (typeof req.variables !== 'object' || Array.isArray(req.variables))) {
      return json({ errors: [{ message: 'Variables must be a JSON object.' }] }, 400);
    }
    return json(await execute(req, ctx, resolvers));
  };
}
