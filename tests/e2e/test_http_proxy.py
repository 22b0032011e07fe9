"""HTTP pools reached through proxies end to end: an HTTP proxy and a
SOCKS4a proxy written in front of the pool URL, and "--socks-proxy"; each
proxy stand-in records how it was asked, and the shares still reach the
pool and pass its check."""

import unittest

import fake_http
from http_case import WAIT, HttpCase


class Proxies(HttpCase):
    def proxy(self, cls):
        proxy = cls().start()
        self.addCleanup(proxy.stop)
        return proxy

    def test_http_proxy_in_front_of_the_url(self):
        pool = self.pool()
        proxy = self.proxy(fake_http.HttpProxy)
        proc = self.miner(["http:127.0.0.1:%d|%s" % (proxy.port, pool.url)], ["--shares", "1"])
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
        self.assertEqual(proxy.wait_seen()[0], "POST %s/ HTTP/1.1" % pool.url)
        self.assertEqual([ok for _, ok, _ in pool.shares][:1], [True])

    def test_socks4a_proxy_resolves_the_pool_host(self):
        pool = self.pool()
        proxy = self.proxy(fake_http.Socks4Proxy)
        url = "http://localhost:%d" % pool.port
        proc = self.miner(["socks4a:127.0.0.1:%d|%s" % (proxy.port, url)], ["--shares", "1"])
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
        port, address, _, host = proxy.wait_seen()[0]
        self.assertEqual((port, host), (pool.port, "localhost"))
        self.assertTrue(address.startswith("0.0.0."), address)
        self.assertEqual([ok for _, ok, _ in pool.shares][:1], [True])

    def test_socks_proxy_option_for_every_pool(self):
        pool = self.pool()
        proxy = self.proxy(fake_http.Socks4Proxy)
        proc = self.miner([pool.url], ["--socks-proxy", "127.0.0.1:%d" % proxy.port, "--shares", "1"])
        self.assertEqual(proc.wait_exit(WAIT), 0, proc.output())
        port, address, _, host = proxy.wait_seen()[0]
        self.assertEqual((port, address, host), (pool.port, "127.0.0.1", None))
        self.assertEqual([ok for _, ok, _ in pool.shares][:1], [True])


if __name__ == "__main__":
    unittest.main()
