// Stand-ins for the two public services of the network tools, where a build for
// the local service sends them, so that nothing leaves the machine; the
// answers are made-up demo data in the public services' formats:
//   GET /nettools/ip/json/            the own address (IP-information document)
//   GET /nettools/ip/:query/json/     an address or name; {error, reason} for anything else
//   GET /nettools/doh/dns-query?name=N&type=T   DNS over HTTPS, JSON form
// Addresses come from the documentation ranges (192.0.2.0/24, 2001:db8::/32).
import crypto from 'node:crypto';

const DNS_TYPES = { A: 1, NS: 2, CNAME: 5, MX: 15, TXT: 16, AAAA: 28 };
const NAME = /^(?=.{1,253}$)([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}\.?$/i;
const IPV4 = /^(25[0-5]|2[0-4]\d|1?\d?\d)(\.(25[0-5]|2[0-4]\d|1?\d?\d)){3}$/;
const IPV6 = /^[0-9a-f:]+$/i;

const byte = (s) => crypto.createHash('sha256').update(s.toLowerCase()).digest()[0];

function place(ip) {
  return {
    ip,
    city: 'İstanbul',
    region: 'İstanbul',
    country_name: 'Türkiye',
    country_code: 'TR',
    org: 'AS64496 Demo Ağ',
    asn: 'AS64496',
    postal: '34000',
    timezone: 'Europe/Istanbul',
    latitude: 41.01,
    longitude: 28.98,
  };
}

export function register(svc) {
  svc.route('GET', '/nettools/ip/json', (ctx) => ctx.send(200, place('192.0.2.10')));
  svc.route('GET', '/nettools/ip/:query/json', (ctx) => {
    const q = String(ctx.params.query);
    if (IPV4.test(q) || (q.includes(':') && IPV6.test(q))) return ctx.send(200, place(q));
    if (NAME.test(q)) return ctx.send(200, place(`192.0.2.${byte(q)}`));
    return ctx.send(200, { ip: q, error: true, reason: 'Invalid IP Address' });
  });
  svc.route('GET', '/nettools/doh/dns-query', (ctx) => {
    const name = String(ctx.query.name ?? '').replace(/\.$/, '');
    const type = String(ctx.query.type ?? 'A').toUpperCase();
    if (!NAME.test(name) || !DNS_TYPES[type]) return ctx.send(200, { Status: 3, Answer: [] });
    const n = byte(name);
    const data = {
      A: `192.0.2.${n}`,
      AAAA: `2001:db8::${n.toString(16)}`,
      MX: `10 posta.${name}.`,
      TXT: '"v=spf1 -all"',
      NS: `ns1.${name}.`,
    }[type];
    const Answer = data ? [{ name: name + '.', type: DNS_TYPES[type], TTL: 300, data }] : [];
    return ctx.send(200, { Status: 0, Answer });
  });
}
