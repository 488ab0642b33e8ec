<?php
/**
 * Copyright 2007 Google Inc.
 *
 * Licensed under the Apache License, Version 2.0 (the "License");
 * you may not use this file except in compliance with the License.
 * You may obtain a copy of the License at
 *
 *     http://www.apache.org/licenses/LICENSE-2.0
 *
 * Unless required by applicable law or agreed to in writing, software
 * distributed under the License is distributed on an "AS IS" BASIS,
 * WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied.
 * See the License for the specific language governing permissions and
 * limitations under the License.
 */
// Changed: an excerpt (lines 1-124, 439-497, 709-845, 1290-1297 of the original).
/**
 * Implementation of the interface for the "memcached" PHP extension (see
 * http://php.net/manual/en/book.memcached.php) using the App Engine memcache
 * API).
 *
 * Methods that deal with adding/removing/list of memcache servers are no-ops.
 *
 */

use google\appengine\MemcacheDeleteRequest;
use google\appengine\MemcacheDeleteResponse;
use google\appengine\MemcacheDeleteResponse\DeleteStatusCode;
use google\appengine\MemcacheGetRequest;
use google\appengine\MemcacheGetResponse;
use google\appengine\MemcacheIncrementRequest;
use google\appengine\MemcacheIncrementResponse;
use google\appengine\MemcacheSetRequest;
use google\appengine\MemcacheSetRequest\SetPolicy;
use google\appengine\MemcacheSetResponse;
use google\appengine\MemcacheSetResponse\SetStatusCode;
use google\appengine\runtime\ApiProxy;
use google\appengine\runtime\Error;
use google\appengine\runtime\MemcacheUtils;

class Memcached {

  /**
   * Constants taken from http://www.php.net/manual/en/memcached.constants.php
   */
  const OPT_PREFIX_KEY = 1;
  const OPT_COMPRESSION = 2;
  const OPT_HASH = 3;
  const OPT_DISTRIBUTION = 4;
  const OPT_BUFFER_WRITES = 5;
  const OPT_BINARY_PROTOCOL = 6;
  const OPT_NO_BLOCK = 7;
  const OPT_TCP_NODELAY = 8;
  const OPT_SOCKET_SEND_SIZE = 9;
  const OPT_SOCKET_RECV_SIZE = 10;
  const OPT_CONNECT_TIMEOUT = 11;
  const OPT_RETRY_TIMEOUT = 12;
  const OPT_SEND_TIMEOUT = 13;
  const OPT_RECV_TIMEOUT = 14;
  const OPT_POLL_TIMEOUT = 15;
  const OPT_CACHE_LOOKUPS = 16;
  const OPT_SERVER_FAILURE_LIMIT = 17;
  const OPT_SERIALIZER = 18;
  const HAVE_IGBINARY = 20;
  const HAVE_JSON = 21;

  // SERIALIZER constants
  const SERIALIZER_PHP = 100;
  const SERIALIZER_IGBINARY = 101;
  const SERIALIZER_JSON = 102;

  // HASH constants
  const HASH_DEFAULT = 200;
  const HASH_MD5 = 201;
  const HASH_CRC = 202;
  const HASH_FNV1_64 = 203;
  const HASH_FNV1A_64 = 204;
  const HASH_FNV1_32 = 205;
  const HASH_FNV1A_32 = 206;
  const HASH_HSIEH = 207;
  const HASH_MURMUR = 208;

  // DISTRIBUTION constants
  const DISTRIBUTION_MODULA = 300;
  const DISTRIBUTION_CONSISTENT = 301;
  const OPT_LIBKETAMA_COMPATIBLE = 302;

  const GET_PRESERVE_ORDER = 10;

  const RES_SUCCESS = 0;
  const RES_FAILURE = 1;
  const RES_HOST_LOOKUP_FAILURE = 2;
  const RES_UNKNOWN_READ_FAILURE = 7;
  const RES_PROTOCOL_ERROR = 8;
  const RES_CLIENT_ERROR = 9;
  const RES_SERVER_ERROR = 10;
  const RES_WRITE_FAILURE = 5;
  const RES_DATA_EXISTS = 12;
  const RES_NOTSTORED = 14;
  const RES_NOTFOUND = 16;
  const RES_PARTIAL_READ = 18;
  const RES_SOME_ERRORS = 19;
  const RES_NO_SERVERS = 20;
  const RES_END = 21;
  const RES_ERRNO = 26;
  const RES_BUFFERED = 32;
  const RES_TIMEOUT = 31;
  const RES_BAD_KEY_PROVIDED = 33;
  const RES_CONNECTION_SOCKET_CREATE_FAILURE = 11;
  const RES_PAYLOAD_FAILURE = -1001;

  private $result_code;
  private $memcache;
  private $options;
  private $delayed_results;

  public function __construct($persistent_id = null) {
    $this->result_code = self::RES_SUCCESS;
    $this->memcache = new Memcache();
    $this->options = [self::OPT_COMPRESSION => false];
    $this->delayed_results = array();
  }

  /**
   * Invalidates all existing cache items immediately.
   *
   * @param int $delay This parameter is ignored.
   *
   * @return bool true on success, or false on failure.
   */
  public function flush($delay = 0) {
    $result = $this->memcache->flush();
    $this->result_code = $result ? self::RES_SUCCESS : self::RES_NOTSTORED;
    return $result;
  }

  /**
   * Returns the item that was previously stored under the $key.
   *
   * @param string $key The key under which to store the value.
   * @param callable $cache_cb Read through caching callback.
   * @param mixed $cas_token The variable to store the CAS token in. This value
   * is opaque to the application.
   *
   * @return the value stored in the cache of false if there was a failure.
   */
  public function get($key, $cache_cb = null, &$cas_token = null) {
    // Only way to check if we were passed a $cas_token is checking the number
    // of passed in arguments.
    $for_cas = false;
    if (func_num_args() == 3) {
      $for_cas = true;
    }
    return $this->getInternal(false /* $for_peek */,
                              $for_cas,
                              $key,
                              $cache_cb,
                              $cas_token);
  }

  /**
   * Returns the item and corresponding timestamps that were previously stored
   * under the $key.
   *
   * @param string $key The key under which to store the value.
   * @param mixed $cas_token The variable to store the CAS token in. This value
   * is opaque to the application.
   *
   * @return the MemcacheItemWithTimestamps stored in the cache or false if
   * there was a failure.
   */
  public function peek($key, &$cas_token = null) {
    // Only way to check if we were passed a $cas_token is checking the number
    // of passed in arguments.
    $for_cas = false;
    if (func_num_args() == 2) {
      $for_cas = true;
    }
    return $this->getInternal(true /* $for_peek */,
                              $for_cas,
                              $key,
                              null,
                              $cas_token);
  }

  /**
   * Similar to Memcached::get(), but instead of a single key item, it retrieves
   * multiple items the keys of which are specified in the keys array.
   *
   * @see Memcached::get()
   *
   * @param array $keys Array of keys to retrieve.
   * @param array $cas_tokens The variable to store the CAS tokens for found
   * items.
   * @param int $flags The flags for the get operation.
   *
   * @return array The array of found items for false on failure.
   */
  public function getMulti($keys, &$cas_tokens = null, $flags = 0) {
    // Only way to check if we were passed a $cas_token is checking the number
    // of passed in arguments.
    $for_cas = false;
    if (func_num_args() > 1) {
      $for_cas = true;
    }
    return $this->getMultiInternal(false /* $for_peek */,
                                   $for_cas,
                                   $keys,
                                   $cas_tokens,
                                   $flags);
  }

  /**
   * Similar to Memcached::peek(), but instead of a single key item, it
   * retrieves multiple items and their timestamps, the keys of which are
   * specified in the keys array.
   *
   * @see Memcached::peek()
   *
   * @param array $keys Array of keys to retrieve.
   * @param array $cas_tokens The variable to store the CAS tokens for found
   * items.
   * @param int $flags The flags for the get operation.
   *
   * @return array The array of found items for false on failure.
   */
  public function peekMulti($keys, &$cas_tokens = null, $flags = 0) {
    // Only way to check if we were passed a $cas_token is checking the number
    // of passed in arguments.
    $for_cas = false;
    if (func_num_args() > 1) {
      $for_cas = true;
    }
    return $this->getMultiInternal(true /* $for_peek */,
                                   $for_cas,
                                   $keys,
                                   $cas_tokens,
                                   $flags);
  }

  private function getMultiInternal($for_peek,
                                    $for_cas,
                                    $keys,
                                    &$cas_tokens = null,
                                    $flags = 0) {
    $request = new MemcacheGetRequest();
    $response = new MemcacheGetResponse();

    if ($for_peek) {
      $request->setForPeek(true);
    }

    foreach ($keys as $key) {
      $key = $this->getPrefixKey($key);
      $request->addKey($key);
    }

    // Need to check the number of arguments passed to the function to see if
    // the user wants cas_tokens.
    if ($for_cas) {
      $request->setForCas(true);
    }

    try {
      ApiProxy::makeSyncCall('memcache', 'Get', $request, $response);
    } catch (Error $e) {
      $this->result_code = self::RES_FAILURE;
      return false;
    }

    $return_value = array();
    foreach ($response->getItemList() as $item) {
      try {
        $value = MemcacheUtils::deserializeValue($item->getValue(),
                                                 $item->getFlags());
        if ($for_peek) {
          $memcacheItemWithTimestamps = new MemcacheItemWithTimestamps(
            $value,
            $item->getTimestamps()->getExpirationTimeSec(),
            $item->getTimestamps()->getLastAccessTimeSec(),
            $item->getTimestamps()->getDeleteLockTimeSec());
          $return_value[$item->getKey()] = $memcacheItemWithTimestamps;
        } else {
          $return_value[$item->getKey()] = $value;
        }
      } catch (\UnexpectedValueException $e) {
        // Skip entries that cannot be deserialized.
        continue;
      }
      if ($item->hasCasId()) {
        $cas_tokens[$item->getKey()] = $item->getCasId();
      }
    }
    // If GET_PRESERVE_ORDER was set then we need to ensure that
    // a. Keys are returned in the order that they we asked for.
    // b. If a key has no value then return null for that key.
    if ($flags == self::GET_PRESERVE_ORDER) {
      $ordered_result = [];
      $ordered_cas_tokens = [];
      foreach ($keys as $key) {
        if (array_key_exists($key, $return_value)) {
          $ordered_result[$key] = $return_value[$key];
          if (array_key_exists($key, $cas_tokens)) {
            $ordered_cas_tokens[$key] = $cas_tokens[$key];
          } else {
            $ordered_cas_tokens[$key] = null;
          }
        } else {
          $ordered_result[$key] = null;
          $ordered_cas_tokens[$key] = null;
        }
      }
      $return_value = $ordered_result;
      if ($for_cas) {
        $cas_tokens = $ordered_cas_tokens;
      }
    }
    return $return_value;
  }

  private function getPrefixKey($key) {
    if (array_key_exists(self::OPT_PREFIX_KEY, $this->options) && isset($key)) {
      $key = $this->options[self::OPT_PREFIX_KEY] . $key;
    }
    return $key;
  }
}
