// The program's counts over a parsed tree, for the Node peers that build one (parse5,
// htmlparser2): the title, for each SRC collection [length, elements with a non-empty src],
// then style sheets, links and forms. Each peer passes how its tree is read:
//   children(node)        the child nodes in order, or undefined
//   element(node)         the element's lower-case local name when it is an HTML element, else
//                         undefined
//   attribute(node, name) the attribute's value, or undefined
//   text(node)            the node's text when it is a text node, else undefined
// The walk keeps an explicit stack in tree order, so no depth overflows it.
const ASCII_WHITESPACE = /[\t\n\f\r ]+/g;

export function countTree(root, { children, element, attribute, text }) {
  const src = { images: [0, 0], scripts: [0, 0], embeds: [0, 0], applets: [0, 0], plugins: [0, 0] };
  let stylesheets = 0;
  let links = 0;
  let forms = 0;
  let title = null;
  const bump = (name, node) => {
    src[name][0] += 1;
    const value = attribute(node, 'src');
    if (value !== undefined && value !== '') src[name][1] += 1;
  };
  const stack = [root];
  while (stack.length > 0) {
    const node = stack.pop();
    switch (element(node)) {
      case 'img': bump('images', node); break;
      case 'script': bump('scripts', node); break;
      case 'embed': bump('embeds', node); bump('plugins', node); break;
      case 'applet': case 'object': bump('applets', node); break;
      case 'a': case 'area': if (attribute(node, 'href') !== undefined) links += 1; break;
      case 'form': forms += 1; break;
      case 'style': stylesheets += 1; break;
      case 'link': {
        const rel = attribute(node, 'rel');
        const tokens = rel === undefined ? [] : rel.toLowerCase().split(ASCII_WHITESPACE);
        if (tokens.includes('stylesheet')) stylesheets += 1;
        break;
      }
      case 'title':
        if (title === null) {
          title = children(node).map(text).filter((t) => t !== undefined).join('');
        }
        break;
      default: break;
    }
    const list = children(node);
    if (list !== undefined) {
      for (let i = list.length - 1; i >= 0; i -= 1) stack.push(list[i]);
    }
  }
  // The program's document gives the title as written: its text children joined, blanks and
  // line breaks kept (a title of blanks is printed as it is, not as "(none)").
  return { title: title ?? '', ...src, stylesheets, links, forms };
}
